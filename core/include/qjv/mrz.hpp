#pragma once
// The passport's machine-readable zone (two lines of 44): parsing, check digits, MRZ dates.
#include "mrz/mrz_parser.hpp"
