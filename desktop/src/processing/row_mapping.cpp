#include "processing/row_mapping.hpp"

namespace qjv {

// Records the source image so the image stops being pending; the MRZ reconciliation and review
// checks come with the recognition mapping.
ResultRow map_engine_result(DocType doc_type,
                            const std::unordered_map<std::string, std::string>& fields,
                            const std::optional<std::pair<std::string, std::string>>& mrz_lines,
                            const std::string& file_name) {
  ResultRow row(fields.begin(), fields.end());
  if (doc_type == DocType::Taibaozheng) {
    row["source_files"] = file_name;
    row["taibaozheng_source"] = file_name;
  } else if (doc_type == DocType::Passport) {
    row["source_files"] = file_name;
    row["passport_source"] = file_name;
    if (mrz_lines) row["mrz_raw"] = mrz_lines->first + "|" + mrz_lines->second;
  }
  return row;
}

}  // namespace qjv
