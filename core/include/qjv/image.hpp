#pragma once
// Image primitives on cv::Mat (RGB or grey): decoding and encoding, colour, resampling, quarter
// turns and crops, and the header check that refuses files the decoder cannot take or that hold
// too many pixels.
#include "qjv/image/arith.hpp"
#include "qjv/image/codec.hpp"
#include "qjv/image/colour.hpp"
#include "qjv/image/geometry.hpp"
#include "qjv/image/image_check.hpp"
#include "qjv/image/resample.hpp"
