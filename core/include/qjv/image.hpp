#pragma once
// Image primitives on cv::Mat (RGB or grey): decoding and encoding, colour, resampling, filters,
// quarter turns and crops, the image buffers large photographs use, and the header check that
// refuses files the decoder cannot take or that hold too many pixels.
#include "image/image.hpp"
