#pragma once
// Text: UTF-8 and Unicode helpers (trim, upper-case, code points), dates as YYYYMMDD keys with the
// two-digit-year rules and the current year, Taiwan ID checks, and the edit distance.
#include "qjv/text/edit_distance.hpp"
#include "qjv/text/text_helpers.hpp"
#include "qjv/text/unicode.hpp"
