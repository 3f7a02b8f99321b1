#pragma once
// Image primitives on cv::Mat (RGB or grey): decoding and encoding, colour, resampling, filters,
// quarter turns and crops, and the image buffers large photographs use.
#include "image/image.hpp"
