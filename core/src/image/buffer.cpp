#include "image/buffer.hpp"

#include <sys/mman.h>

namespace qjv {

namespace {

// glibc's malloc maps every block from 32 MiB up afresh and unmaps it on release; smaller ones it
// learns to keep in its heap, where reusing them costs no page faults at all.
constexpr size_t kMapAtLeast = 32u << 20;

// Maps whole buffers with MAP_POPULATE and unmaps them when the last matrix lets go.
class PrefaultedAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    if (data0 != nullptr) return std_()->allocate(dims, sizes, type, data0, step, flags, usage);
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) step[i] = total;
      total *= static_cast<size_t>(sizes[i]);
    }
    if (total < kMapAtLeast) return std_()->allocate(dims, sizes, type, data0, step, flags, usage);
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return std_()->allocate(dims, sizes, type, data0, step, flags, usage);
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = static_cast<uchar*>(p);
    u->size = total;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    munmap(u->origdata, u->size);
    delete u;
  }

 private:
  static cv::MatAllocator* std_() { return cv::Mat::getStdAllocator(); }
};

}  // namespace

cv::MatAllocator* image_allocator() {
  static PrefaultedAllocator allocator;
  return &allocator;
}

cv::Mat new_image(int rows, int cols, int type) {
  cv::Mat m;
  m.allocator = image_allocator();
  m.create(rows, cols, type);
  return m;
}

cv::Mat copy_image(const cv::Mat& image) {
  cv::Mat m = new_image(image.rows, image.cols, image.type());
  image.copyTo(m);
  return m;
}

}  // namespace qjv
