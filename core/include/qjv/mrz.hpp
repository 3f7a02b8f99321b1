#pragma once
// The passport's machine-readable zone (two lines of 44): parsing, check digits and MRZ dates.
#include "qjv/mrz/mrz_parser.hpp"
