/*
 * Draws a text as a QR code in SVG. For each version from the smallest up, the text is split into
 * the segments that take the fewest bits, and the library is asked to encode them at exactly that
 * version; the first that fits is drawn. The split must be redone per version because the width of
 * a segment's character count depends on it, which can change which split is cheapest.
 */
#include "lan_server/qr_svg.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <qrcodegen.hpp>

namespace qjv {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// Light modules left free on each side; scanners need this margin to find the code.
constexpr int kQuietZone = 4;

// The order of kModes decides ties: with equal cost from the same start, the mode tried first
// stays.
enum class Mode { Numeric, Alphanumeric, Byte };
constexpr Mode kModes[] = {Mode::Numeric, Mode::Alphanumeric, Mode::Byte};

// The alphanumeric set has capitals alone, so a lower-case letter fits byte mode and nothing else.
bool fits(Mode m, unsigned char c) {
  switch (m) {
    case Mode::Numeric:
      return c >= '0' && c <= '9';
    case Mode::Alphanumeric:
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
             std::string_view(" $%*+-./:").find(static_cast<char>(c)) != std::string_view::npos;
    case Mode::Byte:
      return true;
  }
  return false;
}

const QrSegment::Mode& library_mode(Mode m) {
  switch (m) {
    case Mode::Numeric:
      return QrSegment::Mode::NUMERIC;
    case Mode::Alphanumeric:
      return QrSegment::Mode::ALPHANUMERIC;
    case Mode::Byte:
      break;
  }
  return QrSegment::Mode::BYTE;
}

// Length of the payload without its header. Numeric packs 3 digits in 10 bits, with 4 or 7 for a
// rest of 1 or 2: 10 digits take 30 + 4 = 34. Alphanumeric packs 2 characters in 11 bits: 5 take
// 22 + 6 = 28, against 40 as bytes.
long data_bits(Mode m, long n) {
  switch (m) {
    case Mode::Numeric:
      return 10 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7);
    case Mode::Alphanumeric:
      return 11 * (n / 2) + 6 * (n % 2);
    case Mode::Byte:
      break;
  }
  return 8 * n;
}

// A half-open byte range of the text, `end` not included.
struct Piece {
  std::size_t begin;
  std::size_t end;
  Mode mode;
};

// The cheapest split of `text` into segments for `version`'s character-count widths: a shortest
// path over the cut points, where a segment may end only where a UTF-8 character ends.
std::vector<Piece> cheapest_split(std::string_view text, int version) {
  const std::size_t n = text.size();
  // Half the maximum, so that adding a segment's cost to it could not overflow.
  constexpr long kInf = std::numeric_limits<long>::max() / 2;
  std::vector<long> best(n + 1, kInf);
  std::vector<Piece> from(n + 1);
  best[0] = 0;
  auto boundary = [&](std::size_t i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so no cut is allowed before one.
    return i == n || (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80;
  };
  // best[j] is the fewest bits for the first j bytes. Segments lead forward only, so best[j] is
  // final when the loop reaches it.
  for (std::size_t j = 0; j < n; ++j) {
    if (best[j] >= kInf || !boundary(j)) continue;
    for (Mode m : kModes) {
      // Each segment pays 4 bits for its mode and then its count field. This is why short runs of
      // digits may be cheaper left inside a byte segment.
      const long header = 4 + library_mode(m).numCharCountBits(version);
      for (std::size_t i = j + 1; i <= n; ++i) {
        // A longer segment would contain this byte too, so the mode is finished for this start.
        if (!fits(m, static_cast<unsigned char>(text[i - 1]))) break;
        if (!boundary(i)) continue;
        // Numeric and alphanumeric counts are characters; byte counts are bytes.
        const long cost = best[j] + header + data_bits(m, static_cast<long>(i - j));
        if (cost < best[i]) {
          best[i] = cost;
          from[i] = {j, i, m};
        }
      }
    }
  }
  std::vector<Piece> pieces;
  // Walks back from the end through each piece's start; inserting at the front restores text
  // order.
  for (std::size_t i = n; i > 0; i = from[i].begin)
    pieces.insert(pieces.begin(), from[i]);
  return pieces;
}

std::vector<QrSegment> make_segments(std::string_view text, const std::vector<Piece>& pieces) {
  std::vector<QrSegment> segments;
  for (const Piece& p : pieces) {
    const std::string part(text.substr(p.begin, p.end - p.begin));
    switch (p.mode) {
      case Mode::Numeric:
        segments.push_back(QrSegment::makeNumeric(part.c_str()));
        break;
      case Mode::Alphanumeric:
        segments.push_back(QrSegment::makeAlphanumeric(part.c_str()));
        break;
      case Mode::Byte:
        segments.push_back(
            QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end())));
        break;
    }
  }
  return segments;
}

std::optional<QrCode> encode(std::string_view text) {
  for (int version = QrCode::MIN_VERSION; version <= QrCode::MAX_VERSION; ++version) {
    const auto segments = make_segments(text, cheapest_split(text, version));
    try {
      // Minimum and maximum are the same version, so the library cannot move to one the split was
      // not computed for. -1 lets it choose the mask, and false keeps the error correction at
      // medium even where a higher level would fit.
      return QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, version, version, -1, false);
    } catch (const qrcodegen::data_too_long&) {
      continue;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string lan_qr_svg(std::string_view text) {
  const auto qr = encode(text);
  // Too long even for the largest version: the caller gets an empty string, not an error.
  if (!qr) return "";
  const int w = qr->getSize();
  // The smallest code has 21 modules a side, which gives a drawing of 21 + 8 = 29 units.
  const int n = w + 2 * kQuietZone;
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges">)"
      R"(<rect width="{0}" height="{0}" fill="#fff"/><g fill="#0f172a">)",
      n);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      // Dark modules alone are drawn, one unit square each and shifted by the margin; light ones
      // show the white background.
      if (qr->getModule(x, y)) {
        fmt::format_to(std::back_inserter(svg), R"(<rect x="{}" y="{}" width="1" height="1"/>)",
                       x + kQuietZone, y + kQuietZone);
      }
    }
  }
  svg += "</g></svg>";
  return svg;
}

}  // namespace qjv
