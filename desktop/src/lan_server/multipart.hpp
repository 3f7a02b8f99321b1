#pragma once
// A multipart/form-data body read as it arrives: in whatever pieces the network delivers it,
// each part's head and then its bytes come out in order, and nothing is held but a boundary's
// length of bytes and one part's head.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qjv {

struct PartHead {
  std::string name;                      // the form field's name, never empty
  std::optional<std::string> file_name;  // as sent, any bytes
};

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  // A part begins; false stops reading.
  virtual bool part(PartHead head) = 0;
  // The next bytes of the current part; false stops reading.
  virtual bool data(std::string_view bytes) = 0;
};

class MultipartReader {
 public:
  // A part's head (its header lines) beyond this is refused; a browser's takes about 150 bytes
  // and a file name 255 at most.
  static constexpr std::size_t kMaxHeadBytes = 8 * 1024;

  // `boundary`: the Content-Type's boundary parameter, 1 to 70 bytes.
  MultipartReader(std::string_view boundary, MultipartSink& sink);

  // The next bytes of the body. Does nothing once reading has ended (done, failed or stopped);
  // bytes after the closing boundary are ignored.
  void feed(std::string_view bytes);

  // The closing boundary has been read.
  bool done() const { return phase_ == Phase::Epilogue; }
  // Why the body was refused (English, embedded in the reply's text); empty while it is sound.
  const std::string& error() const { return error_; }
  // The sink stopped reading.
  bool stopped() const { return phase_ == Phase::Stopped; }
  // Inside a part's bytes with at least one of them read: a body that ends here was cut while a
  // file was being read.
  bool inside_part_bytes() const { return phase_ == Phase::Data && part_bytes_ > 0; }

 private:
  enum class Phase { Preamble, AfterDelimiter, Head, Data, Epilogue, Failed, Stopped };

  // Each returns how many bytes of `buf` it used; 0 means it waits for more.
  std::size_t scan(std::string_view buf);
  std::size_t after_delimiter(std::string_view buf);
  std::size_t head(std::string_view buf);
  void fail(std::string why);

  const std::string delimiter_;  // CRLF "--" boundary
  MultipartSink& sink_;
  Phase phase_ = Phase::Preamble;
  std::string held_;  // bytes that may begin a delimiter, or the start of a delimiter's line
  std::string head_;  // the current part's head so far
  std::size_t part_bytes_ = 0;
  std::string error_;
};

// The boundary parameter of a multipart/form-data Content-Type (quotes removed); nullopt when the
// type is another or the boundary is missing, empty or longer than 70 bytes.
std::optional<std::string> multipart_boundary(std::string_view content_type);

}  // namespace qjv
