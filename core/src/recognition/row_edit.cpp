#include "recognition/row_edit.hpp"

#include "recognition/mrz_reconciliation.hpp"
#include "recognition/names.hpp"
#include "recognition/plausibility.hpp"

namespace qjv {

namespace {

// The field flag tells the operator a correction clears it, so a saved correction is checked
// again against every document the row holds; a flag the correction did not answer stays.
void rederive_field_review(const ResultRow& stored, const ResultRow& edited, ResultRow& updates) {
  const auto flag = stored.find(col::FIELD_REVIEW);
  if (flag == stored.end() || flag->second != "1" || updates.count(col::FIELD_REVIEW)) return;
  if (review_stored_row(edited, local_date_key()).issue != FieldIssue::None) return;
  updates.insert_or_assign(col::FIELD_REVIEW, std::string());
}

}  // namespace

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
    const bool corroborated = mrz && numbers_corroborated(edited, *mrz);
    updates.insert_or_assign(col::MRZ_VALIDATED, std::string(corroborated ? "manual" : "false"));
    // Recognition sets "manual" too: the note tells the exports that a person made the numbers
    // agree.
    if (corroborated) updates.insert_or_assign(col::FIELD_CORRECTED, std::string(kOperatorEdited));
  }

  rederive_field_review(stored, edited, updates);

  check_name_consistency(edited);
  const auto flag = edited.find(col::NAME_REVIEW);
  updates.insert_or_assign(col::NAME_REVIEW, flag == edited.end() ? std::string() : flag->second);
  return updates;
}

}  // namespace qjv
