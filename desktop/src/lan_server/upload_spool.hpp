#pragma once
// The bytes of one upload as they arrive: a file without a name in the data folder, so a photo
// never waits in memory, and nothing of it is left on disk once the request ends, however the
// process ends.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

class UploadSpool {
 public:
  // A new empty spool in `folder`; the error is the system's text.
  static Result<UploadSpool> open(const std::filesystem::path& folder);
  UploadSpool(UploadSpool&& other) noexcept;
  UploadSpool& operator=(UploadSpool&& other) noexcept;
  ~UploadSpool();

  Status<> append(std::string_view bytes);
  // `size` bytes from `offset`, which append() wrote.
  Result<std::string> read(std::uint64_t offset, std::uint64_t size) const;
  std::uint64_t size() const { return size_; }

 private:
  explicit UploadSpool(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace qjv
