// Which fields the operator may edit. Pure: no page or bridge access, so node tests load it as is.

// The values the TD3 check digits vouch for when the whole MRZ passed.
const MRZ_VERIFIED_FIELDS = ["passport_number", "passport_expiry_date", "date_of_birth", "id_number"];
// "manual" means only the two numbers were corroborated by other evidence; the dates were not.
const MRZ_MANUAL_LOCK_FIELDS = ["passport_number", "id_number"];

// `field` is a schema entry ({key, locked, computed}) or a bare key; `mrzState` the row's
// `mrz_validated`; `hasValue` whether the value shown in the field is non-empty.
function fieldIsLocked(field, mrzState, hasValue) {
  const key = typeof field === "string" ? field : field && field.key;
  if (field && typeof field === "object" && (field.locked || field.computed)) return true;
  if (mrzState === "true") return MRZ_VERIFIED_FIELDS.includes(key);
  if (mrzState === "manual") return !!hasValue && MRZ_MANUAL_LOCK_FIELDS.includes(key);
  return false;
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { MRZ_VERIFIED_FIELDS, MRZ_MANUAL_LOCK_FIELDS, fieldIsLocked };
}
