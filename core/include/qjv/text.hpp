#pragma once
// Text: UTF-8 and Unicode helpers (trim, upper-case, code points), dates as YYYYMMDD keys with the
// two-digit-year rules and the current year, Taiwan ID checks, pinyin readings of Han characters,
// Simplified-only characters and their Traditional form, and the edit distance.
#include "text/edit_distance.hpp"
#include "text/pinyin.hpp"
#include "text/text_helpers.hpp"
#include "text/traditional.hpp"
#include "text/unicode.hpp"
