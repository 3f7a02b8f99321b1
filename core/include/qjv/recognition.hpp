#pragma once
// From a prepared image to a stored row: recognize_image (the engine, the name re-reading, the
// result mapping, the re-classification) and the review decisions on its row; result mapping,
// reconciliation of the MRZ with the printed fields, Chinese and English names (romanisation,
// review flags, the name crop read again), plausibility checks, and the values re-derived when
// an operator edits a row.
#include "qjv/recognition/mrz_reconciliation.hpp"
#include "qjv/recognition/name_reading.hpp"
#include "qjv/recognition/names.hpp"
#include "qjv/recognition/plausibility.hpp"
#include "qjv/recognition/recognize_image.hpp"
#include "qjv/recognition/result_mapping.hpp"
#include "qjv/recognition/row_edit.hpp"
