/*
 * Detects a truncated or altered data.csv and rebuilds it from what can still be read. save_table
 * records the accepted digests in data.csv.check before it writes the table, and keeps the old
 * table as data.csv.previous when given its digest. check_table compares the table's digest with
 * that record and falls back on the form of the text. repair_table works from that verdict, so the
 * check has to come first: it moves a damaged file aside, merges its rows with the previous
 * generation and saves the result.
 */
#include "project/table_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "project/result_table.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

constexpr char kTable[] = "data.csv";
constexpr char kPrevious[] = "data.csv.previous";
constexpr char kCheck[] = "data.csv.check";
constexpr char kDamagedPrefix[] = "data.csv.damaged-";
// A SHA-256 digest is 32 bytes, two hexadecimal digits each.
constexpr std::size_t kDigestChars = 64;

bool is_digest(std::string_view line) {
  return line.size() == kDigestChars &&
         line.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The digests data.csv.check accepts; nullopt when there is no usable record of saves (never
// written, removed, or not a list of digests), which leaves the table to its own soundness.
std::optional<std::vector<std::string>> recorded_digests(const fs::path& project_dir) {
  auto text = read_plain_file(project_dir / kCheck);
  if (!text) return std::nullopt;
  std::vector<std::string> digests;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + start, end - start);
    // One bad line discards the whole list, because the digests left over could make a good table
    // look altered.
    if (!is_digest(line)) return std::nullopt;
    digests.emplace_back(line);
    start = end + 1;
  }
  if (digests.empty()) return std::nullopt;
  return digests;
}

// Judges `bytes` read as a table against the record of saves.
TableCheck judge(std::string_view bytes, const std::optional<std::vector<std::string>>& recorded) {
  TableCheck t;
  t.digest = sha256_hex(bytes);
  ParsedTable parsed = parse_table(bytes);
  t.rows = std::move(parsed.rows);
  // A digest match settles the matter before the form checks, so a table that was saved with
  // records parse_table skips is not reported as damaged.
  if (recorded && std::find(recorded->begin(), recorded->end(), t.digest) != recorded->end()) {
    return t;
  }
  // Emptiness has to be tested before bytes.back() below, which is undefined on an empty view.
  if (bytes.empty()) {
    t.problem = "資料表是空的（0 位元組）";
  } else if (!parsed.header_ok) {
    t.problem = "資料表的標題列無法辨識";
    // Records keyed by a header that is not one hold no column.
    t.rows.clear();
  } else if (bytes.back() != '\n') {
    // rows_to_csv ends each record with a line feed, so text without a final one was cut off.
    t.problem = "資料表在一筆記錄的中途被截斷";
  } else if (parsed.skipped > 0) {
    t.problem = fmt::format("資料表有 {} 筆記錄無法讀取", parsed.skipped);
  } else if (recorded) {
    // A cut exactly between two records leaves well-formed CSV, and only the recorded digest
    // reveals it. Without a record such a table passes.
    t.problem = "資料表與最後一次儲存的內容不符，可能被截斷或改動";
  } else {
    return t;
  }
  t.state = TableState::Damaged;
  return t;
}

bool is_working_copy_or_hidden(std::string_view name) {
  auto ends = [&](std::string_view s) {
    return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
  };
  return name.empty() || name.front() == '.' || ends(".pp.jpg") || ends(".tmp.jpg");
}

// The current table becomes the previous generation: a second name for the same file, so nothing
// is copied; where the file system has no such names, a copy.
void keep_as_previous(const fs::path& project_dir, const ScrambleKey& key) {
  const fs::path current = project_dir / kTable;
  const fs::path previous = project_dir / kPrevious;
  // link() fails when its target exists, so the second name is made under a temporary path and
  // renamed over the previous generation, which is thus replaced in one step. The unlink clears a
  // leftover of the same name. This relies on data.csv being replaced by a new file at each save:
  // writing into it in place would change the previous generation too.
  const fs::path link = encrypted_temp_path(previous, static_cast<long>(::getpid()));
  ::unlink(link.c_str());
  if (::link(current.c_str(), link.c_str()) == 0) {
    if (::rename(link.c_str(), previous.c_str()) != 0) ::unlink(link.c_str());
    return;
  }
  // Failure here is not reported: the save goes ahead without a new previous generation.
  if (auto bytes = read_encrypted(current, key)) {
    (void)write_encrypted_consuming(previous, std::move(bytes).value(), key);
  }
}

std::string local_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The project's name as listed: the first line of meta.txt, else its id.
std::string project_name(const fs::path& project_dir, std::string_view id, const ScrambleKey& key) {
  auto meta = read_encrypted(project_dir / "meta.txt", key);
  if (!meta || !unicode::is_valid_utf8(*meta)) return std::string(id);
  // Without a line break find returns npos and the whole text is the name. A trailing carriage
  // return is removed below for files with CRLF line ends.
  std::string name = meta->substr(0, meta->find('\n'));
  if (!name.empty() && name.back() == '\r') name.pop_back();
  return name;
}

}  // namespace

TableCheck check_table(const fs::path& project_dir, const ScrambleKey& key) {
  auto bytes = read_encrypted(project_dir / kTable, key);
  if (!bytes) {
    TableCheck t;
    // Only an absent file counts as Missing. Any other read error is Damaged with no rows, so a
    // repair sets the file aside and relies on the previous generation.
    if (bytes.error().code == std::errc::no_such_file_or_directory) {
      t.state = TableState::Missing;
      t.problem = "資料表（data.csv）不見了";
    } else {
      t.state = TableState::Damaged;
      t.problem = fmt::format("資料表無法讀取（{}）", bytes.error().message);
    }
    return t;
  }
  return judge(*bytes, recorded_digests(project_dir));
}

bool project_has_content(const fs::path& project_dir) {
  std::error_code ec;
  if (fs::exists(project_dir / "meta.txt", ec)) return true;
  // The error_code forms keep a missing images folder from throwing; it simply counts as no
  // content.
  for (fs::directory_iterator it(project_dir / "images", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_working_copy_or_hidden(it->path().filename().string())) return true;
  }
  return false;
}

// A missing table alone is no fault: a project with neither meta.txt nor images has nothing to
// lose yet.
bool table_needs_repair(const TableCheck& found, const fs::path& project_dir) {
  return found.state == TableState::Damaged ||
         (found.state == TableState::Missing && project_has_content(project_dir));
}

// `current_digest` is the digest of what data.csv holds now. With A on disk and B being saved, the
// record becomes A then B, and A moves to the previous generation. With nullopt the record lists B
// alone and the previous generation stays as it was. Returns the new digest, which the caller can
// pass to its next save.
Result<std::string, IoError> save_table(const fs::path& project_dir,
                                        const std::vector<ResultRow>& rows, const ScrambleKey& key,
                                        const std::optional<std::string>& current_digest) {
  std::string text = rows_to_csv(rows);
  std::string digest = sha256_hex(text);
  std::string check;
  if (current_digest) {
    // Has to happen before the table is written, or the previous generation would be the new
    // content.
    keep_as_previous(project_dir, key);
    check = *current_digest + "\n";
  }
  check += digest + "\n";
  // The record lists both contents before data.csv changes, so whichever a kill leaves on disk
  // reads as whole.
  if (auto w = write_file_atomically(project_dir / kCheck, check); !w) return fail(w.error());
  if (auto w = write_encrypted_consuming(project_dir / kTable, std::move(text), key); !w) {
    return fail(w.error());
  }
  return digest;
}

Result<TableRepair, IoError> repair_table(const fs::path& project_dir, std::string_view project_id,
                                          const TableCheck& found, const ScrambleKey& key,
                                          std::chrono::system_clock::time_point now) {
  TableRepair repair;
  repair.project_id = std::string(project_id);
  repair.project_name = project_name(project_dir, project_id, key);
  repair.problem = found.problem;
  // Set aside, never written over: whatever the table still held stays with the operator.
  if (found.state == TableState::Damaged) {
    const std::string stamp = local_stamp(now);
    std::error_code ec;
    // The stamp is only precise to the second, so a further repair within it gets "-2", "-3" and
    // so on. The search for a free name matters because rename() would replace an existing file.
    for (int n = 1;; ++n) {
      repair.set_aside = kDamagedPrefix + stamp + (n == 1 ? "" : fmt::format("-{}", n));
      if (!fs::exists(project_dir / repair.set_aside, ec)) break;
    }
    if (::rename((project_dir / kTable).c_str(), (project_dir / repair.set_aside).c_str()) != 0) {
      return fail(io_error_from_errno(errno));
    }
  }
  std::vector<ResultRow> rows;
  auto previous = read_encrypted(project_dir / kPrevious, key);
  std::optional<TableCheck> earlier;
  // The record still lists the previous generation's digest if the last save kept one. It must be
  // read before save_table below overwrites it.
  if (previous) earlier = judge(*previous, recorded_digests(project_dir));
  // The damaged table's records by row id, each taken once, the first of an id first.
  std::unordered_map<std::string, std::deque<std::size_t>> by_id;
  std::vector<bool> taken(found.rows.size(), false);
  for (std::size_t i = 0; i < found.rows.size(); ++i) {
    // Rows without an id cannot be matched, so they stay out of the index; the last loop still
    // keeps them.
    auto id = found.rows[i].find(col::ROW_ID);
    if (id != found.rows[i].end() && !id->second.empty()) by_id[id->second].push_back(i);
  }
  if (earlier && earlier->state == TableState::Whole) {
    // The previous generation sets the order, and the damaged table's version of a row wins. With
    // previous ids 1, 2, 3 and damaged ids 3, 1, 4 the result is 1, 2, 3, 4, where only 2 comes
    // from the previous generation. Repeated ids pair up one to one through the queue.
    for (ResultRow& row : earlier->rows) {
      auto id = row.find(col::ROW_ID);
      auto newer = id == row.end() ? by_id.end() : by_id.find(id->second);
      if (newer != by_id.end() && !newer->second.empty()) {
        const std::size_t i = newer->second.front();
        newer->second.pop_front();
        taken[i] = true;
        rows.push_back(found.rows[i]);
        ++repair.from_table;
      } else {
        rows.push_back(std::move(row));
        ++repair.from_previous;
      }
    }
  }
  for (std::size_t i = 0; i < found.rows.size(); ++i) {
    if (taken[i]) continue;
    rows.push_back(found.rows[i]);
    ++repair.from_table;
  }
  // nullopt because data.csv is absent by now, so there is no current table to keep, and the
  // previous generation remains available.
  if (auto saved = save_table(project_dir, rows, key, std::nullopt); !saved) {
    return fail(saved.error());
  }
  return repair;
}

std::string table_repair_message(const TableRepair& r) {
  std::string kept;
  if (r.from_table > 0 && r.from_previous > 0) {
    kept = fmt::format("已保留能讀出的 {} 筆記錄，其餘 {} 筆取自上一次完整儲存的版本", r.from_table,
                       r.from_previous);
  } else if (r.from_table > 0) {
    kept = fmt::format("已保留能讀出的 {} 筆記錄", r.from_table);
  } else if (r.from_previous > 0) {
    kept = fmt::format("已改用上一次完整儲存的版本（{} 筆記錄）", r.from_previous);
  } else {
    kept =
        "沒有能讀出的記錄，也沒有可用的先前版本，已改用空白的資料表；專案裡的照片會在下次辨識時"
        "重新辨識";
  }
  std::string text = fmt::format("專案「{}」的{}。{}。", r.project_name, r.problem, kept);
  // Empty when the table was missing, since nothing was set aside then.
  if (!r.set_aside.empty()) {
    text += fmt::format("原本的檔案已另存為 {}，沒有被覆寫。", r.set_aside);
  }
  return text;
}

}  // namespace qjv
