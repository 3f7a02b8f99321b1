#pragma once
// Preparing a photograph for the text models: preprocess_document (one decoded image in, the
// prepared image and a first document class out) with its configuration. Its steps (geometry,
// enhancement, half split, card crop) and the document features it decides by (MRZ band, red
// title bar, face) are offered too, for callers that run, time or calibrate one of them alone,
// and the page outline that the text engine cuts out for a closer look.
#include "preprocess/doc_features/classify.hpp"
#include "preprocess/doc_features/mrz_band.hpp"
#include "preprocess/doc_features/red_bar.hpp"
#include "preprocess/face/face.hpp"
#include "preprocess/geometry/page_quad.hpp"
#include "preprocess/pipeline.hpp"
#include "preprocess/pipeline_steps.hpp"
#include "preprocess/types.hpp"
