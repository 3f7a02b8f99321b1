/*
 * Parses a multipart/form-data body as a state machine fed with pieces of any size. Feed joins the
 * bytes held from last time to the new ones and calls the step for the current phase until the
 * input is used up or a step needs more. The phases run from the preamble to a delimiter, then a
 * part's head, its data and the next delimiter, until the closing boundary. Parts and bytes go to
 * the sink in body order, and a false from the sink ends reading for good. The boundary for the
 * constructor comes from multipart_boundary, which shares the parameter scanner with the part
 * heads.
 */
#include "lan_server/multipart.hpp"

#include <algorithm>
#include <functional>

#include "lan_server/http.hpp"

namespace qjv {

namespace {

// Blanks a sender may put between a boundary and its line end.
constexpr std::size_t kMaxPadding = 64;
// The longest boundary accepted; it also bounds the delimiter, and with it the bytes scan may hold
// back.
constexpr std::size_t kMaxBoundary = 70;

// Strips spaces and tabs alone; line ends are syntax here and are handled by the callers.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Parameters after the first ";" of a header value: name=token or name="quoted" (a quoted value
// ends at the next quotation mark: browsers write one inside a file name as %22, and a
// backslash in a name is a character of it). False when a quoted value is never closed.
bool for_each_parameter(std::string_view value,
                        const std::function<void(std::string_view, std::string_view)>& fn) {
  // At the top of each round `i` stands on a ";" or is npos, which ends the loop. The text before
  // the first ";" is the value itself and is skipped.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    const auto eq = value.find_first_of("=;", i);
    // A piece without "=" is no parameter: go on at its ";" or, when there is none, stop.
    if (eq == std::string_view::npos || value[eq] == ';') {
      i = eq;
      continue;
    }
    const std::string_view name = trim(value.substr(i, eq - i));
    std::size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t'))
      ++v;
    std::string_view param;
    if (v < value.size() && value[v] == '"') {
      const auto close = value.find('"', v + 1);
      if (close == std::string_view::npos) return false;
      param = value.substr(v + 1, close - v - 1);
      // Whatever stands between the closing quotation mark and the next ";" is ignored. Searching
      // from past the mark keeps a ";" inside the quotes from ending the value.
      i = value.find(';', close + 1);
    } else {
      const auto end = value.find(';', v);
      param = trim(value.substr(v, end == std::string_view::npos ? end : end - v));
      i = end;
    }
    fn(name, param);
  }
  return true;
}

// The head's lines; nullopt with `why` set when the part is no form field.
std::optional<PartHead> parse_head(std::string_view text, std::string& why) {
  std::optional<PartHead> head;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    // On the last line `end` is npos and substr takes all that is left.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      why = "malformed part header line";
      return std::nullopt;
    }
    // Other header lines need a colon but are otherwise passed over, and once one form-data line
    // has been taken, later ones are ignored.
    if (!ascii_iequals(trim(line.substr(0, colon)), "Content-Disposition") || head) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    if (!ascii_iequals(trim(value.substr(0, value.find(';'))), "form-data")) continue;
    PartHead h;
    bool named = false;
    const bool closed = for_each_parameter(value, [&](std::string_view name, std::string_view v) {
      // The first of two equal parameters wins. `named` is a flag of its own because an empty name
      // counts as given, and is refused at the end.
      if (ascii_iequals(name, "name") && !named) {
        h.name = v;
        named = true;
      } else if (ascii_iequals(name, "filename") && !h.file_name) {
        h.file_name = std::string(v);
      }
    });
    if (!closed) {
      why = "unclosed quotation mark in a part header";
      return std::nullopt;
    }
    head = std::move(h);
  }
  // An empty head, where the blank line follows the boundary at once, also ends here.
  if (!head || head->name.empty()) {
    why = "part without a form-data name";
    return std::nullopt;
  }
  return head;
}

}  // namespace

// The body's first line needs no line end before its boundary: the one held at the start stands
// for it.
MultipartReader::MultipartReader(std::string_view boundary, MultipartSink& sink)
    : delimiter_("\r\n--" + std::string(boundary)), sink_(sink), held_("\r\n") {}

// Ends reading: feed returns on this phase, and the first reason stays in error_.
void MultipartReader::fail(std::string why) {
  phase_ = Phase::Failed;
  error_ = std::move(why);
}

// `buf` views either the caller's bytes or `joined`, so the caller's memory is not needed after
// the call. What is held is copied into held_.
void MultipartReader::feed(std::string_view bytes) {
  std::string joined;
  std::string_view buf = bytes;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(bytes);
    buf = joined;
  }
  while (!buf.empty()) {
    std::size_t used = 0;
    switch (phase_) {
      case Phase::Preamble:
      case Phase::Data:
        used = scan(buf);
        break;
      case Phase::AfterDelimiter:
        used = after_delimiter(buf);
        break;
      case Phase::Head:
        used = head(buf);
        break;
      case Phase::Epilogue:
      case Phase::Failed:
      case Phase::Stopped:
        return;
    }
    // Tested before the count, because a step that fails or is stopped returns 0 as well, and that
    // must not be taken for waiting.
    if (phase_ == Phase::Failed || phase_ == Phase::Stopped) return;
    // The step wants more input. It will see these bytes again with the next ones behind them, so
    // a step that returns 0 to wait must leave its state unchanged.
    if (used == 0) {
      held_.assign(buf);
      return;
    }
    buf.remove_prefix(used);
  }
}

// Serves the preamble and the data alike; preamble bytes are dropped, while a part's bytes are
// counted and given to the sink.
std::size_t MultipartReader::scan(std::string_view buf) {
  const bool data = phase_ == Phase::Data;
  auto emit = [&](std::string_view bytes) {
    if (!data || bytes.empty()) return true;
    part_bytes_ += bytes.size();
    if (sink_.data(bytes)) return true;
    phase_ = Phase::Stopped;
    return false;
  };
  const auto hit = buf.find(delimiter_);
  if (hit != std::string_view::npos) {
    if (!emit(buf.substr(0, hit))) return 0;
    phase_ = Phase::AfterDelimiter;
    // The delimiter's CRLF is used up with it, so the line end before a boundary does not become
    // part of the file.
    return hit + delimiter_.size();
  }
  // Keep the longest end of `buf` that may begin a delimiter; everything before it is settled.
  std::size_t keep = std::min(buf.size(), delimiter_.size() - 1);
  // With the boundary "x" the delimiter is CR LF "--x", 5 bytes, so at most 4 are kept. For "abc"
  // CR LF "-" the tail of 4 does not match but the tail of 3 does: "abc" goes out and 3 bytes
  // wait. Giving them out early would put half a delimiter into the file if the rest arrived next.
  for (; keep > 0; --keep) {
    const std::string_view tail = buf.substr(buf.size() - keep);
    if (tail.front() == '\r' && delimiter_.starts_with(tail)) break;
  }
  const std::size_t settled = buf.size() - keep;
  if (!emit(buf.substr(0, settled))) return 0;
  return settled;
}

std::size_t MultipartReader::after_delimiter(std::string_view buf) {
  // Two bytes are needed to tell the closing "--" from a line end.
  if (buf.size() < 2) return 0;
  if (buf[0] == '-' && buf[1] == '-') {
    phase_ = Phase::Epilogue;
    return buf.size();
  }
  std::size_t p = 0;
  while (p < buf.size() && (buf[p] == ' ' || buf[p] == '\t'))
    ++p;
  // Anything but blanks and a line end after a boundary is no multipart body.
  if (p > kMaxPadding || (p < buf.size() && buf[p] != '\r') ||
      (p + 1 < buf.size() && buf[p + 1] != '\n')) {
    fail("bytes after a boundary");
    return 0;
  }
  // The line end is not complete yet. The whole line is held and checked again from its start; the
  // padding limit keeps it short.
  if (p + 2 > buf.size()) return 0;
  phase_ = Phase::Head;
  head_.clear();
  return p + 2;
}

// Unlike the other steps it gathers its input in head_ and reports it as used, so feed holds none
// of it. The search runs over head_, which finds a blank line split between two pieces.
std::size_t MultipartReader::head(std::string_view buf) {
  const std::size_t before = head_.size();
  // The 4 leaves room for the blank line after a head of the full size. `before` is below the sum,
  // since reaching it without an end fails below, so the subtraction cannot wrap.
  head_.append(buf.substr(0, kMaxHeadBytes + 4 - before));
  std::size_t end = 0;
  std::size_t marker = 2;
  // A head that starts with a line end has no header lines: its end is at 0 and the marker is 2
  // bytes, not 4.
  if (!head_.starts_with("\r\n")) {
    end = head_.find("\r\n\r\n");
    marker = 4;
  }
  if (end == std::string::npos) {
    if (head_.size() >= kMaxHeadBytes + 4) fail("part headers too long");
    return buf.size();
  }
  std::string why;
  auto parsed = parse_head(std::string_view(head_).substr(0, end), why);
  if (!parsed) {
    fail(std::move(why));
    return 0;
  }
  // Counts bytes of `buf`, not of head_. If 40 bytes were gathered, the last three being CR LF CR,
  // and LF comes next, then end is 37 and used is 37 + 4 - 40 = 1. The result is positive, as an
  // end within the old bytes would have been found earlier.
  const std::size_t used = end + marker - before;
  head_.clear();
  part_bytes_ = 0;
  phase_ = Phase::Data;
  if (!sink_.part(std::move(*parsed))) {
    phase_ = Phase::Stopped;
    return 0;
  }
  return used;
}

// Gives the constructor a boundary within its stated limits; the type and the parameter name are
// compared without regard to case, and the first boundary parameter counts.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (!ascii_iequals(trim(content_type.substr(0, content_type.find(';'))), "multipart/form-data")) {
    return std::nullopt;
  }
  std::optional<std::string> boundary;
  const bool closed =
      for_each_parameter(content_type, [&](std::string_view name, std::string_view v) {
        if (ascii_iequals(name, "boundary") && !boundary) boundary = std::string(v);
      });
  if (!closed || !boundary || boundary->empty() || boundary->size() > kMaxBoundary) {
    return std::nullopt;
  }
  return boundary;
}

}  // namespace qjv
