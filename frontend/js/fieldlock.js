// Which fields the operator may edit. Pure: no page or bridge access, so node tests load it as is.

// The values the TD3 check digits vouch for when the whole MRZ passed.
const MRZ_VERIFIED_FIELDS = ["passport_number", "passport_expiry_date", "date_of_birth", "id_number"];
// "manual" means only the two numbers were corroborated by other evidence; the dates were not.
const MRZ_MANUAL_LOCK_FIELDS = ["passport_number", "id_number"];

// `field` is a schema entry ({key, locked, computed}) or a bare key; `mrzState` the row's
// `mrz_validated`; `hasValue` whether the value shown in the field is non-empty; `underReview`
// whether the row's field check names this field. Such a field is never locked by the MRZ: check
// digits pass over a year read in the wrong century, and the operator must be able to answer the
// flag.
function fieldIsLocked(field, mrzState, hasValue, underReview) {
  const key = typeof field === "string" ? field : field && field.key;
  if (field && typeof field === "object" && (field.locked || field.computed)) return true;
  if (underReview) return false;
  if (mrzState === "true") return MRZ_VERIFIED_FIELDS.includes(key);
  if (mrzState === "manual") return !!hasValue && MRZ_MANUAL_LOCK_FIELDS.includes(key);
  return false;
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { MRZ_VERIFIED_FIELDS, MRZ_MANUAL_LOCK_FIELDS, fieldIsLocked };
}
