#include "image/image_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace qjv {

namespace {

// Most headers sit in the first bytes; a JPEG's size follows its metadata segments, which a
// camera keeps well under this.
constexpr std::size_t kHeadBytes = 256 * 1024;

// What the operator can add: the page takes these extensions only and a run reads only images
// stored under them (the header check also knows WebP, TIFF and BMP, which a phone may send
// under another name). The page refuses other extensions in the same words (util.js).
constexpr std::string_view kUsableKinds = "JPG、JPEG、PNG";

// A header probe over a prefix of the file. `truncated` means the header runs past the bytes
// given: more of the file may settle it, the whole file cannot.
struct Probe {
  std::optional<ImageInfo> info;
  bool truncated = false;
  std::optional<ImageFormat> truncated_format;  // when the signature was already recognised
  std::optional<ImageCheckError> error;
};

Probe found(ImageFormat f, std::uint64_t w, std::uint64_t h) {
  Probe p;
  if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) {
    p.error = ImageCheckError{ImageRefusal::Damaged,
                              fmt::format("{} 圖片的檔頭記載的尺寸不合理", image_format_name(f))};
    return p;
  }
  p.info = ImageInfo{f, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  return p;
}

Probe truncated(std::optional<ImageFormat> f = std::nullopt) {
  Probe p;
  p.truncated = true;
  p.truncated_format = f;
  return p;
}

Probe refused(ImageRefusal kind, std::string reason) {
  Probe p;
  p.error = ImageCheckError{kind, std::move(reason)};
  return p;
}

Probe damaged(ImageFormat f) {
  return refused(ImageRefusal::Damaged,
                 fmt::format("{} 圖片的檔頭損毀，無法讀取", image_format_name(f)));
}

Probe unsupported(ImageFormat f, std::string_view what) {
  return refused(ImageRefusal::Unsupported,
                 fmt::format("不支援的 {} 圖片（{}）", image_format_name(f), what));
}

struct Bytes {
  std::string_view b;
  bool has(std::size_t off, std::size_t n) const { return off <= b.size() && n <= b.size() - off; }
  std::uint32_t u8(std::size_t off) const { return static_cast<unsigned char>(b[off]); }
  std::uint32_t be16(std::size_t o) const { return u8(o) << 8 | u8(o + 1); }
  std::uint32_t le16(std::size_t o) const { return u8(o) | u8(o + 1) << 8; }
  std::uint32_t be32(std::size_t o) const { return be16(o) << 16 | be16(o + 2); }
  std::uint32_t le32(std::size_t o) const { return le16(o) | le16(o + 2) << 16; }
  std::uint32_t le24(std::size_t o) const { return u8(o) | u8(o + 1) << 8 | u8(o + 2) << 16; }
  bool starts(std::size_t off, std::string_view s) const {
    return has(off, s.size()) && b.substr(off, s.size()) == s;
  }
};

Probe probe_png(const Bytes& d) {
  // Signature, then IHDR must come first: length 13, width, height, depth, colour type.
  if (!d.has(8, 18)) return truncated(ImageFormat::Png);
  if (d.be32(8) != 13 || !d.starts(12, "IHDR")) return damaged(ImageFormat::Png);
  const std::uint32_t w = d.be32(16), h = d.be32(20), depth = d.u8(24), colour = d.u8(25);
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return damaged(ImageFormat::Png);
  const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  const bool colour_ok = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
  if (!depth_ok || !colour_ok) return damaged(ImageFormat::Png);
  return found(ImageFormat::Png, w, h);
}

Probe probe_jpeg(const Bytes& d) {
  std::size_t pos = 2;
  for (;;) {
    if (!d.has(pos, 2)) return truncated(ImageFormat::Jpeg);
    if (d.u8(pos) != 0xFF) return damaged(ImageFormat::Jpeg);
    std::uint32_t marker = d.u8(pos + 1);
    // Fill bytes may precede a marker.
    while (marker == 0xFF) {
      ++pos;
      if (!d.has(pos, 2)) return truncated(ImageFormat::Jpeg);
      marker = d.u8(pos + 1);
    }
    pos += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) {
      return damaged(ImageFormat::Jpeg);  // the image data or its end before any frame header
    }
    if (!d.has(pos, 2)) return truncated(ImageFormat::Jpeg);
    const std::uint32_t length = d.be16(pos);
    if (length < 2) return damaged(ImageFormat::Jpeg);
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8) return damaged(ImageFormat::Jpeg);
      if (!d.has(pos, 7)) return truncated(ImageFormat::Jpeg);
      // Baseline, extended, progressive, and their arithmetic-coded forms; the decoder reads
      // neither lossless nor hierarchical frames.
      const bool readable =
          marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
      if (!readable) return unsupported(ImageFormat::Jpeg, "無損或階層式編碼");
      return found(ImageFormat::Jpeg, d.be16(pos + 5), d.be16(pos + 3));
    }
    pos += length;
  }
}

Probe probe_webp(const Bytes& d) {
  if (!d.has(12, 8)) return truncated(ImageFormat::Webp);
  const std::size_t body = 20;
  if (d.starts(12, "VP8 ")) {
    // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
    if (!d.has(body, 10)) return truncated(ImageFormat::Webp);
    if (d.u8(body + 3) != 0x9D || d.u8(body + 4) != 0x01 || d.u8(body + 5) != 0x2A) {
      return damaged(ImageFormat::Webp);
    }
    return found(ImageFormat::Webp, d.le16(body + 6) & 0x3FFF, d.le16(body + 8) & 0x3FFF);
  }
  if (d.starts(12, "VP8L")) {
    if (!d.has(body, 5)) return truncated(ImageFormat::Webp);
    if (d.u8(body) != 0x2F) return damaged(ImageFormat::Webp);
    const std::uint32_t bits = d.le32(body + 1);
    return found(ImageFormat::Webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (d.starts(12, "VP8X")) {
    if (!d.has(body, 10)) return truncated(ImageFormat::Webp);
    constexpr std::uint32_t kAnimation = 0x02;
    if (d.u8(body) & kAnimation) return unsupported(ImageFormat::Webp, "動畫");
    return found(ImageFormat::Webp, std::uint64_t{d.le24(body + 4)} + 1,
                 std::uint64_t{d.le24(body + 7)} + 1);
  }
  return damaged(ImageFormat::Webp);
}

Probe probe_tiff(const Bytes& d) {
  const bool little = d.u8(0) == 'I';
  auto u16 = [&](std::size_t o) { return little ? d.le16(o) : d.be16(o); };
  auto u32 = [&](std::size_t o) { return little ? d.le32(o) : d.be32(o); };
  if (!d.has(4, 4)) return truncated(ImageFormat::Tiff);
  const std::size_t ifd = u32(4);
  if (ifd < 8) return damaged(ImageFormat::Tiff);
  if (!d.has(ifd, 2)) return truncated(ImageFormat::Tiff);
  const std::uint32_t entries = u16(ifd);
  std::uint64_t width = 0, height = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + std::size_t{12} * i;
    if (!d.has(e, 12)) return truncated(ImageFormat::Tiff);
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    std::uint64_t value = 0;
    if (type == 3) {
      value = u16(e + 8);  // a SHORT value sits at the start of the value field
    } else if (type == 4) {
      value = u32(e + 8);
    } else {
      return damaged(ImageFormat::Tiff);
    }
    (tag == 256 ? width : height) = value;
  }
  return found(ImageFormat::Tiff, width, height);
}

Probe probe_bmp(const Bytes& d) {
  if (!d.has(14, 4)) return truncated(ImageFormat::Bmp);
  const std::uint32_t header = d.le32(14);
  if (header == 12) {
    if (!d.has(18, 4)) return truncated(ImageFormat::Bmp);
    return found(ImageFormat::Bmp, d.le16(18), d.le16(20));
  }
  if (header < 40) return damaged(ImageFormat::Bmp);
  if (!d.has(18, 8)) return truncated(ImageFormat::Bmp);
  // The height is negative for rows stored top to bottom.
  const auto w = static_cast<std::int32_t>(d.le32(18));
  const auto h = static_cast<std::int32_t>(d.le32(22));
  if (w <= 0 || h == 0 || h == INT32_MIN) return damaged(ImageFormat::Bmp);
  return found(ImageFormat::Bmp, static_cast<std::uint64_t>(w),
               static_cast<std::uint64_t>(h < 0 ? -std::int64_t{h} : h));
}

Probe not_an_image() {
  return refused(ImageRefusal::NotAnImage,
                 fmt::format("不是可辨識的圖片檔（可用 {}）", kUsableKinds));
}

Probe probe(std::string_view bytes) {
  const Bytes d{bytes};
  if (d.starts(0, "\x89PNG\r\n\x1a\n")) return probe_png(d);
  if (d.starts(0, "\xFF\xD8")) return probe_jpeg(d);
  if (d.starts(0, "RIFF") && d.starts(8, "WEBP")) return probe_webp(d);
  if (d.starts(0, std::string_view("II*\0", 4)) || d.starts(0, std::string_view("MM\0*", 4))) {
    return probe_tiff(d);
  }
  if (d.starts(0, std::string_view("II+\0", 4)) || d.starts(0, std::string_view("MM\0+", 4))) {
    return unsupported(ImageFormat::Tiff, "BigTIFF");
  }
  if (d.starts(0, "BM")) return probe_bmp(d);
  // A prefix of a signature may still become one.
  constexpr std::string_view kPrefixes[] = {"\x89PNG\r\n\x1a\n", "\xFF\xD8", "RIFF", "BM"};
  if (bytes.size() < 12) {
    for (auto sig : kPrefixes) {
      if (sig.substr(0, std::min(sig.size(), bytes.size())) == bytes.substr(0, sig.size())) {
        return truncated();
      }
    }
    if (bytes.size() < 4) return truncated();
  }
  return not_an_image();
}

ImageCheck settle(const Probe& p, std::uint64_t max_pixels) {
  if (p.error) return fail(*p.error);
  const ImageInfo info = *p.info;
  const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
  if (pixels > max_pixels) {
    return fail(ImageCheckError{
        ImageRefusal::TooLarge,
        fmt::format("圖片過大：{} × {} 像素（約 {} 百萬像素），上限為 {} 百萬像素", info.width,
                    info.height, (pixels + 500'000) / 1'000'000, max_pixels / 1'000'000)});
  }
  return info;
}

ImageCheckError unreadable(int err) {
  return ImageCheckError{
      ImageRefusal::Unreadable,
      fmt::format("無法讀取檔案（{}）", std::error_code(err, std::generic_category()).message())};
}

// Reads up to `limit` bytes from the start of the file.
Result<std::string, ImageCheckError> read_head(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n = ::pread(fd, out.data() + done, limit - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(unreadable(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Webp:
      return "WebP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Bmp:
      return "BMP";
  }
  return "";
}

ImageCheck check_image_bytes(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.empty()) return fail(ImageCheckError{ImageRefusal::Empty, "檔案是空的（0 位元組）"});
  Probe p = probe(bytes);
  if (p.truncated) {
    // The whole file was given: a header that runs past its end is a damaged file.
    if (p.truncated_format) {
      return fail(ImageCheckError{ImageRefusal::Damaged,
                                  fmt::format("{} 圖片不完整，檔頭在檔案結尾前中斷",
                                              image_format_name(*p.truncated_format))});
    }
    return fail(not_an_image().error.value());
  }
  return settle(p, max_pixels);
}

ImageCheck check_image_file(const std::filesystem::path& path, std::uint64_t max_pixels) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(unreadable(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(unreadable(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ImageCheckError{ImageRefusal::Unreadable, "不是一般檔案"});
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  auto head = read_head(fd, std::min(size, kHeadBytes));
  if (head && head->size() < size) {
    const Probe p = probe(*head);
    if (!p.truncated) {
      ::close(fd);
      return settle(p, max_pixels);
    }
    head = read_head(fd, size);
  }
  ::close(fd);
  if (!head) return fail(std::move(head).error());
  return check_image_bytes(*head, max_pixels);
}

}  // namespace qjv
