#pragma once
// data.csv on disk: whether it reads whole, and the generations kept beside it so that a table
// that does not is never written over. Beside data.csv in the project folder:
//   data.csv.previous   the table as it was before the last save (scrambled like data.csv)
//   data.csv.check      plain: the SHA-256 of each content data.csv may hold (the last save's,
//                       and while a save is under way the one before it), one per line
//   data.csv.damaged-YYYYmmdd-HHMMSS   a table that did not read whole, set aside untouched
// Every routine here expects the project's write lock held, except check_table, which only reads.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/common/result.hpp"
#include "qjv/project/encrypted_file.hpp"
#include "qjv/columns.hpp"
#include "qjv/project/scramble.hpp"

namespace qjv {

enum class TableState {
  Whole,    // the content of a save (or, with no record of saves, sound in every record)
  Missing,  // no data.csv
  Damaged,  // cut, garbled, or not what the last save wrote
};

struct TableCheck {
  TableState state = TableState::Whole;
  // Every row when whole; the records that still read when damaged.
  std::vector<ResultRow> rows;
  std::string digest;   // SHA-256 of the content; empty when missing or unreadable
  std::string problem;  // what is wrong, for the operator (zh-TW); empty when whole
};

// Reads and judges the project's table; changes nothing.
TableCheck check_table(const std::filesystem::path& project_dir, const ScrambleKey& key);

// True when the project folder holds work a missing table would lose: metadata or an image.
bool project_has_content(const std::filesystem::path& project_dir);

// Whether `found` must be repaired before the table is written again.
bool table_needs_repair(const TableCheck& found, const std::filesystem::path& project_dir);

// Saves `rows` as the next generation. `current_digest`: the digest of the data.csv now on disk,
// known whole (it becomes the previous generation); nullopt when there is none to keep. Returns
// the new content's digest.
Result<std::string, IoError> save_table(const std::filesystem::path& project_dir,
                                        const std::vector<ResultRow>& rows, const ScrambleKey& key,
                                        const std::optional<std::string>& current_digest);

struct TableRepair {
  std::string project_id;
  std::string project_name;
  std::string problem;  // what was wrong (zh-TW)
  // The table now in place: the records that still read in the damaged one, and the rows of the
  // previous generation that none of those replaced.
  std::size_t from_table = 0;
  std::size_t from_previous = 0;
  std::string set_aside;  // file name the damaged table was kept under; empty when it was missing

  bool operator==(const TableRepair&) const = default;
};

// Puts a whole table in place of one that does not read whole (`found`, from check_table). The
// damaged file is renamed aside first, never written over. Each record that still reads is kept
// (it is the newest form of its row); the previous generation, when it reads whole, gives back
// every other row, in its order, and the kept records it has no row for follow.
Result<TableRepair, IoError> repair_table(const std::filesystem::path& project_dir,
                                          std::string_view project_id, const TableCheck& found,
                                          const ScrambleKey& key,
                                          std::chrono::system_clock::time_point now);

// What the operator is told of a repair: which project, what was wrong, what was kept.
std::string table_repair_message(const TableRepair& repair);

}  // namespace qjv
