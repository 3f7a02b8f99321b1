#include "image/buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace qjv {

namespace {

// From one huge page up, glibc's malloc maps blocks afresh or hands heap memory back to the system,
// so they are faulted in 4 KiB at a time again; a huge-page mapping is cheaper (on 12 MP photos,
// a fifth fewer faults than from 4 MiB up). Smaller blocks stay in its heap, where reuse costs no
// faults at all.
constexpr size_t kMapAtLeast = 2u << 20;
constexpr size_t kHugePage = 2u << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// A mapping of `total` bytes whose pages are present. On a virtual machine each 4 KiB fault costs
// several microseconds, so the block is aligned to 2 MiB and asked for huge pages (where the
// system allows them, a few hundred faults fewer per megabyte) before it is populated.
// The mapping starts at `base` and is one huge page longer than `total`, for the alignment.
struct Mapping {
  void* base = nullptr;
  uchar* data = nullptr;
};

Mapping map_populated(size_t total) {
  void* base =
      mmap(nullptr, total + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return {};
  const auto start = reinterpret_cast<uintptr_t>(base);
  auto* data = reinterpret_cast<uchar*>((start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1));
  (void)madvise(data, total, MADV_HUGEPAGE);
  if (madvise(data, total, MADV_POPULATE_WRITE) != 0) {
    // Kernels before 5.14: touch one byte per page instead.
    for (size_t i = 0; i < total; i += 4096)
      data[i] = 0;
  }
  return {base, data};
}

// Maps whole buffers populated and unmaps them when the last matrix lets go.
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
    const Mapping m = map_populated(total);
    if (m.data == nullptr) return std_()->allocate(dims, sizes, type, data0, step, flags, usage);
    auto* u = new cv::UMatData(this);
    u->data = m.data;
    u->origdata = static_cast<uchar*>(m.base);
    u->size = total;  // the matrix's bytes, as OpenCV expects; the mapping is a huge page longer
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    munmap(u->origdata, u->size + kHugePage);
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
