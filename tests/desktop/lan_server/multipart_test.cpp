/*
 * Feeds multipart bodies to the reader in pieces of chosen sizes and compares what its sink
 * collected with what was put in. One set of helpers builds the bodies, with part bytes that
 * imitate the start of a boundary, and read_cut does the feeding and gathers parts, completion and
 * error into one value. The remaining tests check which malformed bodies end in an error and how
 * the boundary is taken from a content type. The boundary is XB in all bodies built here.
 */
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lan_server/multipart.hpp"

namespace qjv {
namespace {

// The optional file name keeps a plain field (nullopt) apart from a file whose name is empty, and
// the defaulted comparison respects that.
struct Part {
  std::string name;
  std::optional<std::string> file_name;
  std::string bytes;
  bool operator==(const Part&) const = default;
};

// Three outcomes are possible: done, an error, or neither, which means the input stopped before
// the closing boundary.
struct Read {
  std::vector<Part> parts;
  bool done = false;
  std::string error;
};

// part() opens an entry and data() appends to the newest one, so a part's bytes may arrive in many
// calls, or in none for an empty file.
class Collect final : public MultipartSink {
 public:
  std::vector<Part> parts;
  bool part(PartHead head) override {
    parts.push_back({head.name, head.file_name, ""});
    return true;
  }
  bool data(std::string_view bytes) override {
    EXPECT_FALSE(parts.empty());
    parts.back().bytes.append(bytes);
    return true;
  }
};

// Feeds `body` cut at the given ascending positions.
Read read_cut(std::string_view boundary, std::string_view body, const std::vector<size_t>& cuts) {
  Collect sink;
  MultipartReader reader(boundary, sink);
  // Cuts must ascend and stay within the body: a smaller one would make at - from wrap around and
  // feed bytes twice. Equal cuts are allowed and feed an empty piece.
  std::size_t from = 0;
  for (std::size_t at : cuts) {
    reader.feed(body.substr(from, at - from));
    from = at;
  }
  reader.feed(body.substr(from));
  return {sink.parts, reader.done(), reader.error()};
}

// The last line end belongs to the delimiter that follows, not to the part's bytes; a reader that
// kept it would return "abc\r\n" for "abc".
std::string part_text(const std::string& head, const std::string& bytes) {
  return "--XB\r\n" + head + "\r\n\r\n" + bytes + "\r\n";
}

// Bytes that look like the start of a boundary line without being one.
std::string awkward_bytes(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes in every run, so a failing cut can be repeated.
  std::mt19937 rng(seed);
  const std::string pieces[] = {
      "\r", "\n", "\r\n", "\r\n-", "\r\n--", "\r\n--X", "--XB", "a", std::string(1, '\0')};
  std::string out;
  while (out.size() < n) {
    if (rng() % 3 == 0) {
      out += pieces[rng() % std::size(pieces)];
    } else {
      out += static_cast<char>(rng());
    }
  }
  // The last piece may overshoot n by up to four bytes, so the length is trimmed before the search
  // for delimiters.
  out.resize(n);
  // Never the whole delimiter, also not with the line end before the part's bytes.
  for (std::size_t at; (at = out.find("\r\n--XB")) != std::string::npos;)
    out[at + 5] = 'Y';
  // The B is at index 3 here and at index 5 of "\r\n--XB" above. Turning it into Y leaves the near
  // miss "--XY" and keeps the length.
  if (out.starts_with("--XB")) out[3] = 'Y';
  return out;
}

// Covers binary content, an empty file whose name has quotation marks, a semicolon and non-ASCII
// letters, a field without a file name, and a repeated field name.
const std::vector<Part> kParts = {
    {"files", "a.jpg", awkward_bytes(300, 1)},
    {"files", "我的 \"證件\"; 照.png", ""},
    {"note", std::nullopt, "text field"},
    {"files", "b.jpg", awkward_bytes(90, 2)},
};

std::string body_of(const std::vector<Part>& parts, const std::string& preamble = "") {
  std::string body = preamble;
  for (const auto& p : parts) {
    std::string head = "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file_name) {
      // As a browser writes it: a quotation mark inside the name as %22.
      std::string escaped;
      for (char c : *p.file_name)
        escaped += c == '"' ? std::string("%22") : std::string(1, c);
      head += "; filename=\"" + escaped + "\"\r\nContent-Type: image/jpeg";
    }
    body += part_text(head, p.bytes);
  }
  return body + "--XB--\r\n";
}

// The reader hands over %22 undecoded, so the expected names need the same replacement that
// body_of makes. The loop ends because %22 contains no quotation mark.
std::vector<Part> as_sent(std::vector<Part> parts) {
  for (auto& p : parts) {
    if (!p.file_name) continue;
    std::string& n = *p.file_name;
    for (std::size_t at; (at = n.find('"')) != std::string::npos;)
      n.replace(at, 1, "%22");
  }
  return parts;
}

// A network may hand the body over in any pieces: every cut, and every pair of cuts, among the
// first 200 bytes, and random cuts through a long body, give the same parts.
TEST(Multipart, EveryCutGivesTheSameParts) {
  const std::string body = body_of(kParts, "a preamble\r\n");
  const auto want = as_sent(kParts);
  // The uncut read comes first: if it fails, the fault is in the parsing itself and not in the
  // handling of cuts.
  const Read whole = read_cut("XB", body, {});
  ASSERT_TRUE(whole.done) << whole.error;
  ASSERT_EQ(whole.parts, want);
  for (std::size_t a = 0; a <= 200; ++a) {
    // Starting at a includes a == b, an empty piece in the middle. The 200 bytes take in the
    // preamble, the first boundary and headers (110 bytes together) and 90 bytes of the first
    // part.
    for (std::size_t b = a; b <= 200; ++b) {
      const Read r = read_cut("XB", body, {a, b});
      ASSERT_TRUE(r.done && r.parts == want) << "cut at " << a << " and " << b;
    }
  }
  // These names hold no quotation marks, so the result is compared with big directly, without
  // as_sent.
  const std::vector<Part> big = {{"files", "1.jpg", awkward_bytes(1 << 20, 3)},
                                 {"files", "2.jpg", awkward_bytes(700'000, 4)}};
  const std::string long_body = body_of(big);
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 200; ++i)
      cuts.push_back(rng() % long_body.size());
    // read_cut needs ascending positions; duplicates among the random ones merely add empty
    // pieces.
    std::sort(cuts.begin(), cuts.end());
    const Read r = read_cut("XB", long_body, cuts);
    ASSERT_TRUE(r.done && r.parts == big) << "round " << round;
  }
  // One byte at a time.
  std::vector<std::size_t> every(body.size());
  // Cut 0 feeds an empty piece, cut 1 the first byte, and so on; the feed after the loop in
  // read_cut delivers the last byte.
  for (std::size_t i = 0; i < every.size(); ++i)
    every[i] = i;
  EXPECT_EQ(read_cut("XB", body, every).parts, want);
}

TEST(Multipart, BodiesThatAreNoFormAreRefused) {
  const std::string disposition = "Content-Disposition: form-data; name=\"files\"";
  // Long text with no line end, so a reader that waits for the end of the boundary line has to
  // give up by itself.
  const std::string garbage(10000, 'G');
  // The disposition line stands before this filler, which takes the header block past
  // kMaxHeadBytes.
  const std::string endless_head(MultipartReader::kMaxHeadBytes, 'h');
  struct Case {
    const char* what;
    std::string body;
    bool done;
    bool failed;
  };
  // Blanks after a boundary are accepted, and the closing boundary counts without a line end or
  // with text behind it. A missing closing boundary is no error, only not done, since more input
  // could still follow.
  const Case cases[] = {
      {"garbage after a boundary", "--XB" + garbage, false, true},
      {"garbage after a later boundary", part_text(disposition, "abc") + "--XBgarbage" + garbage,
       false, true},
      {"blanks before the line end", "--XB  \r\n" + disposition + "\r\n\r\nabc\r\n--XB--", true,
       false},
      {"a part without headers", "--XB\r\n\r\nabc\r\n--XB--\r\n", false, true},
      {"a disposition that is no form field",
       part_text("Content-Disposition: attachment; name=\"f\"", "abc") + "--XB--", false, true},
      {"an empty name", part_text("Content-Disposition: form-data; name=\"\"", "abc") + "--XB--",
       false, true},
      {"an unclosed quotation mark",
       part_text("Content-Disposition: form-data; name=\"f\"; filename=\"a.jpg", "abc") + "--XB--",
       false, true},
      {"a header line without a colon", part_text(disposition + "\r\nnonsense", "abc"), false,
       true},
      {"endless headers", "--XB\r\n" + disposition + "\r\n" + endless_head, false, true},
      {"a body cut inside a part", part_text(disposition, "abc").substr(0, 60), false, false},
      {"no closing boundary", part_text(disposition, "abc"), false, false},
      {"the closing boundary and an epilogue", part_text(disposition, "abc") + "--XB--trailing",
       true, false},
  };
  for (const auto& c : cases) {
    const Read r = read_cut("XB", c.body, {});
    EXPECT_EQ(r.done, c.done) << c.what;
    EXPECT_EQ(!r.error.empty(), c.failed) << c.what << ": " << r.error;
  }
}

TEST(Multipart, BoundaryComesFromTheContentType) {
  struct Case {
    const char* type;
    std::optional<std::string> boundary;
  };
  // Type and parameter names match in any letter case, and a quoted value may contain blanks and
  // semicolons. An empty or unclosed value gives nothing. The two long values mark the limit: 70
  // characters pass, 71 do not.
  const Case cases[] = {
      {"multipart/form-data; boundary=XB", "XB"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=XB", std::nullopt},
      {"text/plain; boundary=XB", std::nullopt},
      {"multipart/form-data; boundary=\"XB", std::nullopt},
      {"multipart/form-data; boundary=1234567890123456789012345678901234567890123456789012345678901"
       "234567890",
       "1234567890123456789012345678901234567890123456789012345678901234567890"},
      {"multipart/form-data; boundary=1234567890123456789012345678901234567890123456789012345678901"
       "2345678901",
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(multipart_boundary(c.type), c.boundary) << c.type;
}

}  // namespace
}  // namespace qjv
