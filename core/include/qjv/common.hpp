#pragma once
// What every part of core shares: Result and Status (errors as values at module boundaries),
// SHA-256 digests, random UUIDs and system errors as the operator reads them.
#include "qjv/common/result.hpp"
#include "qjv/common/sha256.hpp"
#include "qjv/common/system_error.hpp"
#include "qjv/common/uuid.hpp"
