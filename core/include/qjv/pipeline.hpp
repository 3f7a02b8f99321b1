#pragma once
// Model replies: the JSON inside a model's free-text answer.
#include "pipeline/json_reply.hpp"
