#include "recognition/row_edit.hpp"

#include "recognition/mrz_reconciliation.hpp"
#include "recognition/names.hpp"

namespace qjv {

ResultRow updates_with_derived_values(const ResultRow& stored, ResultRow updates) {
  ResultRow edited = stored;
  for (const auto& [key, value] : updates)
    edited.insert_or_assign(key, value);

  const auto stored_mrz = stored.find("mrz_validated");
  const bool rederivable = stored_mrz != stored.end() &&
                           (stored_mrz->second == "manual" || stored_mrz->second == "false");
  const bool mrz_values_edited = updates.count("passport_number") ||
                                 updates.count("passport_expiry_date") ||
                                 updates.count("date_of_birth") || updates.count("id_number");
  const auto raw = edited.find("mrz_raw");
  if (rederivable && mrz_values_edited && raw != edited.end()) {
    const auto mrz = parse_mrz_raw(raw->second);
    updates.insert_or_assign(
        "mrz_validated",
        std::string(mrz && numbers_corroborated(edited, *mrz) ? "manual" : "false"));
  }

  check_name_consistency(edited);
  const auto flag = edited.find("name_review");
  updates.insert_or_assign("name_review", flag == edited.end() ? std::string() : flag->second);
  return updates;
}

}  // namespace qjv
