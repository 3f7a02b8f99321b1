#include "project/projects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "common/system_error.hpp"
#include "common/uuid.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"
#include "project/table_file.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::tm local_tm(system_clock::time_point t) {
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Lines split at "\n" with one "\r" before each "\n" dropped; no line after a final "\n".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// meta.txt as text: empty when unreadable or not UTF-8.
std::string read_meta_text(const fs::path& meta, const ScrambleKey& key) {
  auto text = read_encrypted(meta, key);
  if (!text || !unicode::is_valid_utf8(*text)) return {};
  return std::move(text).value();
}

std::optional<system_clock::time_point> modified_at(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

}  // namespace

nlohmann::ordered_json to_json(const ProjectSummary& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["name"] = s.name;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  j["record_count"] = s.record_count;
  return j;
}

std::string format_rfc3339_local(system_clock::time_point t) {
  const std::tm tm = local_tm(t);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() %
            1'000'000'000;
  if (ns < 0) ns += 1'000'000'000;
  std::string fraction;
  if (ns % 1'000'000 == 0 && ns != 0) {
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0 && ns != 0) {
    fraction = fmt::format(".{:06}", ns / 1'000);
  } else if (ns != 0) {
    fraction = fmt::format(".{:09}", ns);
  }
  const long offset = tm.tm_gmtoff;
  const long abs_min = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction,
                     offset < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
}

std::string make_project_id(system_clock::time_point t, std::string_view suffix) {
  const std::tm tm = local_tm(t);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, suffix);
}

std::string random_project_suffix() {
  return random_uuid_prefix(6);
}

Result<std::string> check_project_name(std::string_view name) {
  if (!unicode::is_valid_utf8(name)) return fail("專案名稱含有無法辨識的字元");
  std::string trimmed = unicode::trim(name);
  if (trimmed.empty()) return fail("專案名稱不可空白");
  for (char32_t cp : unicode::to_u32(trimmed)) {
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    if (control) return fail("專案名稱不可包含換行或控制字元");
  }
  if (unicode::length(trimmed) > kMaxProjectNameLength) {
    return fail(fmt::format("專案名稱最多 {} 個字", kMaxProjectNameLength));
  }
  return trimmed;
}

Result<ProjectSummary> create_project(const fs::path& projects_dir, const ScrambleKey& key,
                                      std::string_view name, system_clock::time_point now,
                                      const IdSuffixSource& draw_suffix) {
  std::error_code ec;
  fs::create_directories(projects_dir, ec);
  if (ec) return fail(system_error_text(ec));

  // The folder is made exclusively: an id that already names a folder would otherwise have its
  // table and metadata replaced. Drawing again makes a clash practically impossible to repeat.
  constexpr int kMaxDraws = 32;
  std::string id;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxDraws) return fail(system_error_text(EEXIST));
    id = make_project_id(now, draw_suffix());
    if (!is_valid_project_id(id)) continue;
    if (::mkdir(project_dir(projects_dir, id).c_str(), 0777) == 0) break;
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  // A project is made whole or not at all: a folder left by a failed step would be listed (with
  // its table) or lie about empty.
  const fs::path folder = project_dir(projects_dir, id);
  auto abandon = [&](std::string message) -> Result<ProjectSummary> {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return fail(std::move(message));
  };
  fs::create_directories(images_dir(projects_dir, id), ec);
  if (ec) return abandon(system_error_text(ec));
  if (auto w = save_table(folder, {}, key, std::nullopt); !w)
    return abandon(operator_text(w.error()));

  const std::string created_at = format_rfc3339_local(now);
  const std::string meta = fmt::format("{}\n{}", name, created_at);
  if (auto w = write_encrypted(meta_path(projects_dir, id), meta, key); !w) {
    return abandon(operator_text(w.error()));
  }
  return ProjectSummary{id, std::string(name), created_at, created_at, 0};
}

std::optional<ProjectSummary> read_project_info(const fs::path& entry, const ScrambleKey& key,
                                                std::optional<std::uint64_t> record_count) {
  const fs::path data = entry / "data.csv";
  struct stat st {};
  if (::stat(data.c_str(), &st) != 0) return std::nullopt;

  ProjectSummary s;
  s.id = unicode::to_utf8(unicode::to_u32(entry.filename().string()));
  const fs::path meta = entry / "meta.txt";
  std::error_code ec;
  if (!fs::exists(meta, ec)) {
    s.name = s.id;
  } else {
    const std::vector<std::string> lines = split_lines(read_meta_text(meta, key));
    s.name = lines.empty() ? s.id : lines[0];
    if (lines.size() > 1) s.created_at = lines[1];
  }

  auto meta_time = modified_at(meta);
  auto data_time = modified_at(data);
  std::optional<system_clock::time_point> latest = meta_time;
  if (data_time && (!latest || *data_time > *latest)) latest = data_time;
  s.updated_at = latest ? format_rfc3339_local(*latest) : s.created_at;

  if (record_count) {
    s.record_count = *record_count;
  } else if (auto text = read_encrypted(data, key)) {
    s.record_count = parse_rows(*text).size();
  }
  return s;
}

void sort_projects_newest_first(std::vector<ProjectSummary>& projects) {
  std::stable_sort(
      projects.begin(), projects.end(),
      [](const ProjectSummary& a, const ProjectSummary& b) { return a.updated_at > b.updated_at; });
}

std::vector<ProjectSummary> load_project_list(const fs::path& projects_dir,
                                              const ScrambleKey& key) {
  std::vector<ProjectSummary> projects;
  std::error_code ec;
  fs::directory_iterator it(projects_dir, ec);
  if (ec) return projects;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto info = read_project_info(it->path(), key)) projects.push_back(std::move(*info));
  }
  sort_projects_newest_first(projects);
  return projects;
}

bool rename_project(const fs::path& projects_dir, const ScrambleKey& key,
                    std::string_view project_id, std::string_view name) {
  if (!is_valid_project_id(project_id)) return false;
  const fs::path meta = meta_path(projects_dir, project_id);
  std::error_code ec;
  if (!fs::exists(meta, ec)) return false;
  const std::vector<std::string> lines = split_lines(read_meta_text(meta, key));
  const std::string created_at = lines.size() > 1 ? lines[1] : std::string();
  return write_encrypted(meta, fmt::format("{}\n{}", name, created_at), key).ok();
}

}  // namespace qjv
