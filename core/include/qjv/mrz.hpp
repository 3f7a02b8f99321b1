#pragma once
// The passport's machine-readable zone (two lines of 44): parsing, check digits, MRZ dates,
// and the misreads its check digits can put right.
#include "mrz/mrz_parser.hpp"
#include "mrz/mrz_repair.hpp"
