#include "recognition/row_edit.hpp"

#include "recognition/mrz_reconciliation.hpp"
#include "recognition/names.hpp"

namespace qjv {

ResultRow updates_with_derived_values(const ResultRow& stored, ResultRow updates) {
  ResultRow edited = stored;
  for (const auto& [key, value] : updates)
    edited.insert_or_assign(key, value);

  const auto stored_mrz = stored.find(col::MRZ_VALIDATED);
  const bool rederivable = stored_mrz != stored.end() &&
                           (stored_mrz->second == "manual" || stored_mrz->second == "false");
  const bool mrz_values_edited = updates.count(col::PASSPORT_NUMBER) ||
                                 updates.count(col::PASSPORT_EXPIRY_DATE) ||
                                 updates.count(col::DATE_OF_BIRTH) || updates.count(col::ID_NUMBER);
  const auto raw = edited.find(col::MRZ_RAW);
  if (rederivable && mrz_values_edited && raw != edited.end()) {
    const auto mrz = parse_mrz_raw(raw->second);
    updates.insert_or_assign(
        col::MRZ_VALIDATED,
        std::string(mrz && numbers_corroborated(edited, *mrz) ? "manual" : "false"));
  }

  check_name_consistency(edited);
  const auto flag = edited.find(col::NAME_REVIEW);
  updates.insert_or_assign(col::NAME_REVIEW, flag == edited.end() ? std::string() : flag->second);
  return updates;
}

}  // namespace qjv
