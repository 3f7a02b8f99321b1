#pragma once
// Allocation of image buffers. A large buffer is mapped with its pages present from the start:
// touching tens of megabytes of fresh memory one page fault at a time costs more than most of the
// filters that then fill it.
#include <opencv2/core.hpp>

namespace qjv {

// An uninitialised image of the given size and type. Buffers from a few megabytes up are mapped
// pre-faulted; smaller ones, and any mapping the system refuses, come from OpenCV's allocator.
cv::Mat new_image(int rows, int cols, int type);
inline cv::Mat new_image(cv::Size size, int type) {
  return new_image(size.height, size.width, type);
}

// The allocator behind new_image, for matrices that an OpenCV function creates itself: set it on
// an empty matrix before passing that as the output.
cv::MatAllocator* image_allocator();

// A copy of `image` (or of the region it views) in a buffer of its own, allocated as above.
cv::Mat copy_image(const cv::Mat& image);

}  // namespace qjv
