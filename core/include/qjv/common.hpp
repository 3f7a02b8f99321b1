#pragma once
// What every part of core shares: Result and Status (errors as values at module boundaries),
// SHA-256 digests, random UUIDs and the application's version.
#include "common/result.hpp"
#include "common/sha256.hpp"
#include "common/uuid.hpp"
#include "common/version.hpp"
