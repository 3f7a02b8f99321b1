#pragma once
// The steps of preprocess_document that other modules provide: page geometry (geometry/),
// enhancement (enhance.hpp), the half-page split (half_split.hpp) and the card crop, face trim and
// matte (card.hpp). Each returns the next image, or its input unchanged when it does not apply;
// none modifies its input in place.
#include "preprocess/card.hpp"
#include "preprocess/enhance.hpp"
#include "preprocess/geometry/deskew.hpp"
#include "preprocess/geometry/orient.hpp"
#include "preprocess/geometry/split_spread.hpp"
#include "preprocess/half_split.hpp"
