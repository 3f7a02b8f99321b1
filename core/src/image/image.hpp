#pragma once
// Image primitives shared by every step of the reading engine. Colour images are cv::Mat of
// CV_8UC3 in RGB order (the decoder's BGR is turned into RGB once, in decode_image); grey images
// are CV_8UC1.
//
//   arith.hpp      round_half_away, trunc_mul, saturate_u8, reduced_size
//   codec.hpp      decode_image, read_image_file, encode_jpeg, write_jpeg
//   colour.hpp     to_rgb, to_grey (the platform grey, Rec. 709 weights), luma_bt601
//   resample.hpp   resize_triangle, resize_lanczos3 (3 lobes), fit_dimensions, resize_fit_triangle
//   filter.hpp     gaussian_blur (radius ceil(2 sigma)), canny (with its sigma 1.4 pre-blur),
//                  otsu_level, rect_mask, close_with, erode_with
//   geometry.hpp   turn_quarter_cw, turn_quarter_ccw, turn_half, crop
//   buffer.hpp     new_image, copy_image, image_allocator (large buffers mapped pre-faulted)
//   image_check.hpp check_image_bytes, check_image_file: format, size and pixel limit from the
//                  header alone, with the reason for a refusal
#include "image/arith.hpp"
#include "image/buffer.hpp"
#include "image/codec.hpp"
#include "image/colour.hpp"
#include "image/filter.hpp"
#include "image/geometry.hpp"
#include "image/image_check.hpp"
#include "image/resample.hpp"
