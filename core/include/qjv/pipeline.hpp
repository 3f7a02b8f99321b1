#pragma once
// Model replies: the JSON inside a model's free-text answer.
#include "qjv/pipeline/json_reply.hpp"
