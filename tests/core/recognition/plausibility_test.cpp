/*
 * Tests the checks that decide whether a recognised row must be looked at again by an operator.
 * Most cases start from a sound passport or permit row, change a few fields, and compare the
 * resulting flag, or the issue key with the fields it names. review_fields judges a row as a given
 * document type, while review_stored_row works out the types from the row itself.
 * check_field_plausibility decides field_review anew each time, whereas check_document_numbers
 * adds doc_type_review and leaves one already there. Date limits are measured from a day the
 * caller passes in, so these cases do not depend on the clock.
 */
#include "recognition/plausibility.hpp"

#include <gtest/gtest.h>

#include "core/recognition/td3_support.hpp"

namespace qjv {
namespace {

// The year, month and day as eight digits. The edge cases below are written around this day, such
// as a birth on 20260616 being tomorrow, so changing it means changing them too.
constexpr const char* kToday = "20260615";

// A passport row that passes every step; A123456789 is a sound Taiwan identity number.
ResultRow good_passport() {
  return {{"english_name", "CHEN, MEI-LING"},
          {"date_of_birth", "1980.01.02"},
          {"id_number", "A123456789"},
          {"passport_number", "312345678"},
          {"passport_issue_date", "2020.03.04"},
          {"passport_expiry_date", "2030.03.03"},
          {"sex", "女"}};
}

// Its validity ended on 2026.05.05, before kToday, and the row still counts as sound: an expired
// document is no reason for a flag. The birth date uses a month name, so that form is read here as
// well.
ResultRow good_permit() {
  return {{"chinese_name", "陳美玲"},
          {"english_name", "CHEN, MEI-LING"},
          {"date_of_birth", "02 JAN 1980"},
          {"taibaozheng_number", "01234567"},
          {"taibaozheng_valid_from", "2021.05.06"},
          {"taibaozheng_valid_until", "2026.05.05"}};
}

// Takes the row by value, so the caller's copy never gains the flag and can be used for another
// check afterwards.
bool field_flag(DocType type, ResultRow row) {
  row.insert_or_assign("field_review",
                       std::string("1"));  // decided anew: a stale flag must not survive
  check_field_plausibility(type, row, kToday);
  if (auto it = row.find("field_review"); it != row.end()) {
    EXPECT_EQ(it->second, "1");
    return true;
  }
  return false;
}

// Dates may be equal but not reversed: issue on the day of expiry passes, and one day later is
// flagged. February is allowed 29 days in any year, so 19810229 passes and 19800230 does not. The
// birth cases around kToday erase the issue date, since a birth after the 2020 issue would be
// flagged for that reason instead. For the identity number, A counts as 10 and the weighted sum of
// A123456789 is 130, a multiple of ten, while A123456788 gives 129 and fails.
TEST(CheckFieldPlausibility, PassportCases) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> changes;  // value "<erase>" removes
    bool flagged;
  } cases[] = {
      {"all sound", {}, false},
      {"expiry blank", {{"passport_expiry_date", "  "}}, true},
      {"id number missing", {{"id_number", "<erase>"}}, true},
      {"month 13", {{"date_of_birth", "19801302"}}, true},
      {"31 April", {{"date_of_birth", "19800431"}}, true},
      {"30 February", {{"date_of_birth", "19800230"}}, true},
      {"29 February of a common year", {{"date_of_birth", "19810229"}}, false},
      {"day 0 from a month name", {{"date_of_birth", "00JAN1980"}}, true},
      {"unreadable issue date", {{"passport_issue_date", "sometime"}}, true},
      {"blank issue date is skipped", {{"passport_issue_date", ""}}, false},
      {"permit date on a passport is checked too", {{"taibaozheng_valid_from", "19801341"}}, true},
      {"issue equals expiry", {{"passport_issue_date", "2030.03.03"}}, false},
      {"issue after expiry", {{"passport_issue_date", "2030.03.04"}}, true},
      {"birth after issue", {{"date_of_birth", "2021.01.01"}}, true},
      {"birth today", {{"date_of_birth", "20260615"}, {"passport_issue_date", "<erase>"}}, false},
      {"birth tomorrow", {{"date_of_birth", "20260616"}, {"passport_issue_date", "<erase>"}}, true},
      {"expired passport",
       {{"passport_issue_date", "2000.01.01"}, {"passport_expiry_date", "2010.01.01"}},
       false},
      {"lower-case f", {{"sex", " f "}}, false},
      {"blank sex", {{"sex", " "}}, false},
      {"no sex", {{"sex", "<erase>"}}, false},
      {"sex X", {{"sex", "X"}}, true},
      {"sex MALE", {{"sex", "MALE"}}, true},
      {"sex 男性", {{"sex", "男性"}}, true},
      {"one number in both fields", {{"passport_number", "A123456789"}}, true},
      {"same after cleaning", {{"passport_number", "a-123 456.789"}}, true},
      {"identity number with a bad checksum", {{"id_number", "A123456788"}}, true},
      {"identity number of another form", {{"id_number", "X99"}}, false},
      {"permit number is not needed", {{"taibaozheng_number", "1"}}, false},
  };
  for (const auto& c : cases) {
    ResultRow row = good_passport();
    for (const auto& [k, v] : c.changes) {
      // Erasing and blanking are kept apart because a missing key and an empty value take
      // different paths through a row, and both must be covered.
      if (v == "<erase>")
        row.erase(k);
      else
        row[k] = v;
    }
    EXPECT_EQ(field_flag(DocType::Passport, row), c.flagged) << c.what;
  }
}

// A permit number must be exactly eight digits once the blanks around it are removed. Passport
// rules do not leak in: a passport issue date in 2099 and an identity number equal to the permit
// number are both ignored.
TEST(CheckFieldPlausibility, PermitCases) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> changes;
    bool flagged;
  } cases[] = {
      {"all sound", {}, false},
      {"no chinese name", {{"chinese_name", ""}}, true},
      {"seven digits", {{"taibaozheng_number", "0123456"}}, true},
      {"nine digits", {{"taibaozheng_number", "012345678"}}, true},
      {"digits with blanks around", {{"taibaozheng_number", " 01234567 "}}, false},
      {"valid from after valid until", {{"taibaozheng_valid_from", "2026.05.06"}}, true},
      {"passport dates do not order a permit", {{"passport_issue_date", "2099.01.01"}}, false},
      {"same numbers are a passport rule", {{"id_number", "01234567"}}, false},
  };
  for (const auto& c : cases) {
    ResultRow row = good_permit();
    for (const auto& [k, v] : c.changes)
      row[k] = v;
    EXPECT_EQ(field_flag(DocType::Taibaozheng, row), c.flagged) << c.what;
  }
}

// A file name or a blank value does not count as something read from a document, so such rows are
// treated like empty ones.
TEST(CheckFieldPlausibility, RowsWithoutAnyDocumentFieldAreFlaggedWhateverTheirType) {
  EXPECT_TRUE(field_flag(DocType::Passport, {}));
  EXPECT_TRUE(field_flag(DocType::Passport, {{"passport_source", "a.jpg"}, {"sex", " "}}));
  // Identity cards and unrecognised pages get no other check: read fields clear a stale flag.
  EXPECT_TRUE(field_flag(DocType::Unrecognized, {{"source_files", "a.jpg"}}));
  EXPECT_TRUE(field_flag(DocType::IdCard, {{"source_files", "a.jpg"}}));
  // The sex value X would flag a passport, but it is not checked on an identity card.
  EXPECT_FALSE(field_flag(DocType::IdCard, {{"id_number", "A123456789"}, {"sex", "X"}}));
  // No single field is at fault when nothing was read, so the issue comes without field names.
  const auto why = review_fields(DocType::Unrecognized, {{"source_files", "a.jpg"}}, kToday);
  EXPECT_EQ(field_issue_key(why.issue), "no_document");
  EXPECT_TRUE(why.fields.empty());
}

// The personal number is empty unless a caller gives one, which replaces the number that test::Td3
// fills in by default. Without that, the MRZ itself would supply an identity number.
std::string mrz_raw(const std::string& state, const std::string& personal = "") {
  test::Td3 d;
  d.nationality = state;
  d.personal = personal;
  return test::td3_line1(d) + "|" + test::td3_line2(d);
}

// The issue a passport row raises, as "key field,field".
std::string passport_issue(const ResultRow& changes, const char* today = kToday) {
  // Applies the changes to the sound passport row. A row without any issue gives an empty string,
  // because the key of FieldIssue::None is empty and no fields follow it.
  ResultRow row = good_passport();
  for (const auto& [k, v] : changes) {
    if (v == "<erase>")
      row.erase(k);
    else
      row[k] = v;
  }
  const auto why = review_fields(DocType::Passport, row, today);
  std::string out(field_issue_key(why.issue));
  // A blank goes before the first field and a comma before each later one, as in "missing
  // id_number,passport_number".
  for (size_t i = 0; i < why.fields.size(); ++i)
    out += (i ? "," : " ") + why.fields[i];
  return out;
}

// The identity number is only required where the document carries one the operator can enter:
// a flag on a field that is locked and empty could never be cleared.
TEST(ReviewFields, IdentityNumberOnlyForTaiwanPassportsTheMrzDoesNotVouchFor) {
  const std::string cze = mrz_raw("CZE"), twn = mrz_raw("TWN");
  // Another state's passport needs no identity number, whether the field is absent or blank and
  // whether or not its MRZ was validated.
  EXPECT_EQ(passport_issue({{"id_number", "<erase>"}, {"mrz_raw", cze}, {"mrz_validated", "true"}}),
            "");
  EXPECT_EQ(passport_issue({{"id_number", ""}, {"mrz_raw", cze}, {"mrz_validated", "false"}}), "");
  // The same Taiwan passport is let through or flagged by mrz_validated alone: a validated MRZ
  // without a personal number confirms that there is none to enter.
  EXPECT_EQ(passport_issue({{"id_number", ""}, {"mrz_raw", twn}, {"mrz_validated", "true"}}), "");
  EXPECT_EQ(passport_issue({{"id_number", ""}, {"mrz_raw", twn}, {"mrz_validated", "false"}}),
            "missing id_number");
  // With no MRZ text the state is unknown, and the number is asked for. The value "manual" does
  // not vouch for its absence as "true" does.
  EXPECT_EQ(passport_issue({{"id_number", ""}, {"mrz_validated", "manual"}}), "missing id_number");
  // Missing fields are gathered into one issue, and a single blank counts as missing.
  EXPECT_EQ(passport_issue({{"id_number", ""}, {"passport_number", " "}}),
            "missing id_number,passport_number");
}

// An expiry may lie at most ten years after the issue date, or after today when there is no issue
// date. From 2021.03.04 the last accepted day is 2031.03.04, and from kToday it is 20360615. An
// order problem names both dates, since either may be the misread one.
TEST(ReviewFields, DatesNoDocumentCanCarry) {
  const struct {
    const char* what;
    ResultRow changes;
    const char* issue;
  } cases[] = {
      // The MRZ's year 98 widened into this century: the page printed 1998.
      {"expiry 2098 from the MRZ",
       {{"passport_issue_date", "<erase>"},
        {"passport_expiry_date", "2098.01.04"},
        {"mrz_validated", "true"}},
       "date_range passport_expiry_date"},
      {"ten years to the day",
       {{"passport_issue_date", "2021.03.04"}, {"passport_expiry_date", "2031.03.04"}},
       ""},
      {"ten years and a day",
       {{"passport_issue_date", "2021.03.04"}, {"passport_expiry_date", "2031.03.05"}},
       "date_range passport_expiry_date"},
      {"ten years from today",
       {{"passport_issue_date", "<erase>"}, {"passport_expiry_date", "20360615"}},
       ""},
      {"ten years and a day from today",
       {{"passport_issue_date", "<erase>"}, {"passport_expiry_date", "20360616"}},
       "date_range passport_expiry_date"},
      {"born tomorrow",
       {{"date_of_birth", "20260616"}, {"passport_issue_date", "<erase>"}},
       "date_range date_of_birth"},
      {"issued after expiry",
       {{"passport_issue_date", "2030.03.04"}},
       "date_order passport_issue_date,passport_expiry_date"},
      {"no such day",
       {{"passport_expiry_date", "2030.02.30"}},
       "date_invalid passport_expiry_date"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passport_issue(c.changes), c.issue) << c.what;
  // Today comes from the caller: the same expiry is sound a year later.
  EXPECT_EQ(
      passport_issue({{"passport_issue_date", "<erase>"}, {"passport_expiry_date", "20360616"}},
                     "20270101"),
      "");

  // This is ten years and a day after the permit's valid-from date of 2021.05.06. Ten years from
  // kToday would reach 2036, so it is the permit's own start date that makes the end date too
  // late.
  ResultRow permit = good_permit();
  permit["taibaozheng_valid_until"] = "2031.05.07";
  const auto why = review_fields(DocType::Taibaozheng, permit, kToday);
  EXPECT_EQ(field_issue_key(why.issue), "date_range");
  EXPECT_EQ(why.fields, std::vector<std::string>{"taibaozheng_valid_until"});
}

// A Chinese name is doubted only when the MRZ names a state whose passports do not print one. The
// name is accepted if a permit in the same row can explain it, or if there is no MRZ to name the
// state.
TEST(ReviewFields, ChineseNameOnAPassportThatPrintsNone) {
  const std::string cze = mrz_raw("CZE");
  EXPECT_EQ(passport_issue({{"chinese_name", "全人"}, {"mrz_raw", cze}}),
            "unprinted_chinese_name chinese_name");
  // The name came from the holder's permit, merged into the row.
  EXPECT_EQ(
      passport_issue({{"chinese_name", "全人"}, {"mrz_raw", cze}, {"taibaozheng_source", "b.jpg"}}),
      "");
  for (const char* state : {"TWN", "CHN", "HKG"})
    EXPECT_EQ(passport_issue({{"chinese_name", "陳美玲"}, {"mrz_raw", mrz_raw(state)}}), "")
        << state;
  EXPECT_EQ(passport_issue({{"chinese_name", "陳美玲"}}), "") << "no MRZ names the state";
}

// No document type is passed in, so a single permit field is enough to have the row judged as a
// permit too. The passport part stays sound and must not hide the permit's issue.
TEST(ReviewStoredRow, ChecksEveryDocumentTheRowHolds) {
  ResultRow row = good_passport();
  EXPECT_EQ(review_stored_row(row, kToday).issue, FieldIssue::None);
  row["taibaozheng_number"] = "0123456";  // a permit merged in, its number a digit short
  const auto why = review_stored_row(row, kToday);
  EXPECT_EQ(field_issue_key(why.issue), "missing");  // the permit's own fields
  EXPECT_EQ(stored_document_types(row),
            (std::vector<DocType>{DocType::Passport, DocType::Taibaozheng}));
  EXPECT_EQ(review_stored_row({{"source_files", "a.jpg"}}, kToday).issue, FieldIssue::NoDocument);
  // An identity number alone makes the row a document, and none of the passport's other required
  // fields are asked for.
  EXPECT_EQ(
      review_stored_row({{"id_number", "A123456789"}, {"source_files", "a.jpg"}}, kToday).issue,
      FieldIssue::None);
}

// A row that holds neither a number nor a name in Latin letters names no one: whatever else was
// read (a Chinese name made up from a title bar, a date), the row is flagged, both as recognition
// maps it and as the page sees it stored.
TEST(CheckFieldPlausibility, ARowWithoutItsKindsKeyFieldsIsNeverSilent) {
  // Neither passport nor permit fields are present, so review_stored_row has to judge this row
  // without any hint of those documents.
  const ResultRow id_card{{"chinese_name", "陳大文"},
                          {"id_number", "A123456789"},
                          {"date_of_birth", "1980.01.02"},
                          {"sex", "男"},
                          {"source_files", "a.jpg"}};
  // For an identity card, either the number or an English name with Latin letters is enough. A
  // passport is stricter: its English name does not make up for two missing numbers.
  const struct {
    const char* what;
    DocType type;
    ResultRow row;
    std::vector<std::pair<std::string, std::string>> changes;
    bool flagged;
  } cases[] = {
      {"passport, all sound", DocType::Passport, good_passport(), {}, false},
      {"passport without numbers or English name",
       DocType::Passport,
       good_passport(),
       {{"passport_number", ""}, {"id_number", ""}, {"english_name", ""}},
       true},
      {"passport with its English name only",
       DocType::Passport,
       good_passport(),
       {{"passport_number", ""}, {"id_number", ""}},
       true},
      {"permit, all sound", DocType::Taibaozheng, good_permit(), {}, false},
      {"permit without number or English name",
       DocType::Taibaozheng,
       good_permit(),
       {{"taibaozheng_number", ""}, {"english_name", ""}},
       true},
      {"identity card, all sound", DocType::IdCard, id_card, {}, false},
      {"identity card without its number", DocType::IdCard, id_card, {{"id_number", " "}}, true},
      {"identity card with a Latin name instead",
       DocType::IdCard,
       id_card,
       {{"id_number", ""}, {"english_name", "CHEN, TA-WEN"}},
       false},
      {"identity card whose English name holds no Latin letter",
       DocType::IdCard,
       id_card,
       {{"id_number", ""}, {"english_name", "陳大文"}},
       true},
      {"unrecognised page with a Chinese name only",
       DocType::Unrecognized,
       {{"chinese_name", "王明"}, {"source_files", "a.jpg"}},
       {},
       true},
  };
  for (const auto& c : cases) {
    ResultRow row = c.row;
    for (const auto& [k, v] : c.changes)
      row[k] = v;
    // The type is given here but worked out from the row in the next check, and both must reach
    // the same verdict. Otherwise a row flagged at recognition could look sound once stored, or
    // the other way round.
    EXPECT_EQ(field_flag(c.type, row), c.flagged) << c.what;
    EXPECT_EQ(review_stored_row(row, kToday).issue != FieldIssue::None, c.flagged) << c.what;
  }
}

TEST(CheckFieldPlausibility, TwoDigitYearsFollowTheInjectedCalendar) {
  ResultRow row = good_passport();
  row["date_of_birth"] = "15JUN30";  // 1930 with 2026 as the current year
  EXPECT_FALSE(field_flag(DocType::Passport, row));
  // These must become 2000 and 2010. Read as 1900, the issue would come before the 1930 birth, and
  // an expiry in 1910 would come before the issue. The span is exactly ten years, the longest that
  // passes.
  row["passport_issue_date"] = "01JAN00";
  row["passport_expiry_date"] = "01JAN10";
  EXPECT_FALSE(field_flag(DocType::Passport, row));
}

// The value depends on the clock, so only its shape is tested. It has to match kToday's form,
// since both serve as the day the checks measure from.
TEST(LocalDateKey, IsEightDigits) {
  EXPECT_TRUE(is_n_digits(local_date_key(), 8));
}

// A permit is flagged when its number looks like another document's: nine digits as on a passport,
// or a letter and nine digits as in an identity number. A merely short number is left to the field
// check. A passport is cleared by any one of these: mrz_validated exactly "true" or "manual", a
// nine-digit passport number, or an identity number of the right form. "TRUE" does not count.
TEST(CheckDocumentNumbers, PermitAndPassportCases) {
  const struct {
    DocType type;
    ResultRow row;
    bool flagged;
  } cases[] = {
      {DocType::Taibaozheng, {}, false},
      {DocType::Taibaozheng, {{"taibaozheng_number", "  "}}, false},
      {DocType::Taibaozheng, {{"taibaozheng_number", "01234567"}}, false},
      {DocType::Taibaozheng, {{"taibaozheng_number", "0123456"}}, false},
      {DocType::Taibaozheng, {{"taibaozheng_number", " 312345678 "}}, true},
      {DocType::Taibaozheng, {{"taibaozheng_number", "a123456789"}}, true},
      {DocType::Taibaozheng, {{"taibaozheng_number", "H1234567(8)"}}, false},
      {DocType::Passport, {}, true},
      {DocType::Passport, {{"mrz_validated", "true"}}, false},
      {DocType::Passport, {{"mrz_validated", "manual"}, {"passport_number", "x"}}, false},
      {DocType::Passport, {{"mrz_validated", "false"}, {"passport_number", "31234567"}}, true},
      {DocType::Passport, {{"mrz_validated", "false"}, {"passport_number", "312345678"}}, false},
      {DocType::Passport, {{"passport_number", "31234567"}, {"id_number", " A123456789 "}}, false},
      {DocType::Passport, {{"mrz_validated", "TRUE"}, {"passport_number", "A1"}}, true},
      {DocType::IdCard, {}, false},
      // Another state's number has its own form.
      {DocType::Passport,
       {{"mrz_validated", "false"}, {"passport_number", "C1234567"}, {"mrz_raw", mrz_raw("CZE")}},
       false},
      {DocType::Passport,
       {{"mrz_validated", "false"}, {"passport_number", "C1234567"}, {"mrz_raw", mrz_raw("TWN")}},
       true},
  };
  for (const auto& c : cases) {
    ResultRow row = c.row;
    check_document_numbers(c.type, row);
    const auto it = row.find("doc_type_review");
    // The rows start without doc_type_review, so finding the key afterwards means that this call
    // added it.
    EXPECT_EQ(it != row.end(), c.flagged) << static_cast<int>(c.type) << " " << row.size();
    if (it != row.end()) {
      EXPECT_EQ(it->second, "1");
    }
  }
}

// Both rows would pass without a flag, as the cases above show, yet a flag set earlier stays. This
// is the opposite of field_review, so a caller who wants a fresh verdict has to remove
// doc_type_review first.
TEST(CheckDocumentNumbers, NeverRemovesTheFlag) {
  ResultRow permit{{"taibaozheng_number", "01234567"}, {"doc_type_review", "1"}};
  check_document_numbers(DocType::Taibaozheng, permit);
  EXPECT_EQ(permit.at("doc_type_review"), "1");
  ResultRow passport{{"mrz_validated", "true"}, {"doc_type_review", "1"}};
  check_document_numbers(DocType::Passport, passport);
  EXPECT_EQ(passport.at("doc_type_review"), "1");
}

}  // namespace
}  // namespace qjv
