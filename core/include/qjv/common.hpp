#pragma once
// What every part of core shares: Result and Status (errors as values at module boundaries),
// SHA-256 digests and random UUIDs.
#include "qjv/common/result.hpp"
#include "qjv/common/sha256.hpp"
#include "qjv/common/uuid.hpp"
