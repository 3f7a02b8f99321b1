#pragma once
// Preparing a photograph for the text models: preprocess_document (one decoded image in, the
// prepared image and a first document class out) with its configuration. Its steps (geometry,
// enhancement, half split, card crop) and the document features it decides by (MRZ band, red
// title bar, face) are offered too, for callers that run, time or calibrate one of them alone,
// and the page outline that the text engine cuts out for a closer look.
#include "qjv/preprocess/card.hpp"
#include "qjv/preprocess/doc_features/classify.hpp"
#include "qjv/preprocess/doc_features/mrz_band.hpp"
#include "qjv/preprocess/doc_features/red_bar.hpp"
#include "qjv/preprocess/enhance.hpp"
#include "qjv/preprocess/face/face.hpp"
#include "qjv/preprocess/geometry/deskew.hpp"
#include "qjv/preprocess/geometry/orient.hpp"
#include "qjv/preprocess/geometry/page_quad.hpp"
#include "qjv/preprocess/geometry/split_spread.hpp"
#include "qjv/preprocess/half_split.hpp"
#include "qjv/preprocess/pipeline.hpp"
#include "qjv/preprocess/types.hpp"
