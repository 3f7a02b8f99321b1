#pragma once
// From an engine result to a stored row: result mapping, reconciliation of the MRZ with the
// printed fields, Chinese and English names (romanisation, review flags), plausibility checks,
// and the values re-derived when an operator edits a row.
#include "recognition/mrz_reconciliation.hpp"
#include "recognition/names.hpp"
#include "recognition/plausibility.hpp"
#include "recognition/result_mapping.hpp"
#include "recognition/row_edit.hpp"
