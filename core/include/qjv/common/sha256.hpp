#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits.
#include <memory>
#include <string>
#include <string_view>

namespace qjv {

std::string sha256_hex(std::string_view bytes);

// A digest fed piece by piece, for data that never sits in memory whole (a file being read or
// downloaded).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the stream starts afresh afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qjv
