/*
 * Checks how recognised text lines become a document type, and which rule set then runs on them.
 * The table test sends the same lines and hint through classify_lines and apply_document_rules, so
 * the two entry points must agree on every row, including rows where no type is found. The second
 * test passes an explicit type instead, which must win over whatever the text says, and looks at
 * which fields and MRZ lines survive.
 */
#include "engine/rules/document_rules.hpp"

#include <gtest/gtest.h>

namespace qjv::rules {
namespace {

const std::string kMrz1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string kMrz2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";

// Folds a failed outcome into nullopt so that one expected value covers both success and failure.
// Unrecognized is a real type here and stays distinct from nullopt.
std::optional<DocType> kind_of(const EngineOutcome& o) {
  if (!o.ok()) return std::nullopt;
  return o->doc_type;
}

TEST(Classification, Table) {
  struct Case {
    std::string name;
    Lines lines;
    DocumentClass hint;
    std::optional<DocType> kind;
  };
  // The rows fix an order of evidence: two MRZ lines first, then a passport keyword, then a permit
  // keyword, and the hint only when the text decides nothing. So {"通行證", "PASSPORT"} is a passport
  // although the permit word comes first, and a permit title beats a TaiwanPassport hint.
  const std::vector<Case> cases = {
      {"two MRZ lines, no keyword",
       {"ANNA", kMrz1, "X", kMrz2},
       DocumentClass::Unknown,
       DocType::Passport},
      {"two MRZ lines beat the permit hint",
       {kMrz1, kMrz2},
       DocumentClass::TaibaoZheng,
       DocType::Passport},
      {"one MRZ line alone", {"ANNA", kMrz2}, DocumentClass::Unknown, std::nullopt},
      {"MRZ lines inside one box",
       {kMrz1 + "\n" + kMrz2},
       DocumentClass::Unknown,
       DocType::Passport},
      // Spaces inside keep them from counting as MRZ lines for the decision.
      {"spaced MRZ lines",
       {"P<UTO ERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<",
        "L898902C36 UTO7408122F1204159ZE184226B<<<<<10"},
       DocumentClass::Unknown,
       std::nullopt},
      {"passport keyword in lower case",
       {"Passport No.", "312345678"},
       DocumentClass::Unknown,
       DocType::Passport},
      {"Chinese passport heading", {"中華民國護照"}, DocumentClass::Unknown, DocType::Passport},
      {"republic of china", {"Republic of China"}, DocumentClass::TaibaoZheng, DocType::Passport},
      {"permit title (simplified)",
       {"台湾居民来往大陆通行证"},
       DocumentClass::Unknown,
       DocType::Taibaozheng},
      {"permit title (traditional)",
       {"台灣居民來往大陸通行證"},
       DocumentClass::TaiwanPassport,
       DocType::Taibaozheng},
      {"passport keyword before permit keyword",
       {"通行證", "PASSPORT"},
       DocumentClass::Unknown,
       DocType::Passport},
      {"mainland heading is not a passport keyword",
       {"中華人民共和國", "王小明"},
       DocumentClass::Unknown,
       std::nullopt},
      {"nothing, passport hint",
       {"王小明", "1990.01.12"},
       DocumentClass::TaiwanPassport,
       DocType::Passport},
      {"nothing, permit hint",
       {"王小明", "1990.01.12"},
       DocumentClass::TaibaoZheng,
       DocType::Taibaozheng},
      {"nothing, no hint", {"王小明", "1990.01.12"}, DocumentClass::Unknown, std::nullopt},
      {"no lines", {}, DocumentClass::Unknown, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_lines(c.lines, c.hint), c.kind) << c.name;
    const EngineOutcome o = apply_document_rules(c.lines, c.hint, std::nullopt);
    EXPECT_EQ(kind_of(o), c.kind) << c.name;
    if (!o.ok()) {
      EXPECT_EQ(o.error().display(), "not a target document") << c.name;
    }
  }
}

TEST(DocumentRules, RequestedTypeOverridesTheText) {
  const Lines passport = {"護照 PASSPORT", "陳美玲", "CHEN, MEI LING", kMrz1, kMrz2};
  const Lines permit = {"台灣居民來往大陸通行證", "王小明", "WANG, XIAOMING", "12345678"};

  // These types succeed with an empty result, although the same page holds names and two MRZ lines
  // that passport rules would pick up.
  for (DocType t : {DocType::IdCard, DocType::Unrecognized}) {
    const EngineOutcome o = apply_document_rules(passport, DocumentClass::TaiwanPassport, t);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->doc_type, t);
    EXPECT_TRUE(o->fields.empty());
    EXPECT_FALSE(o->mrz_lines);
  }

  const EngineOutcome as_passport =
      apply_document_rules(permit, DocumentClass::TaibaoZheng, DocType::Passport);
  ASSERT_TRUE(as_passport.ok());
  EXPECT_EQ(as_passport->doc_type, DocType::Passport);
  EXPECT_FALSE(as_passport->mrz_lines);
  // The permit text ends in 12345678, which the permit rules would report under this key, so its
  // absence shows that only the passport rules ran.
  EXPECT_EQ(as_passport->fields.count("taibaozheng_number"), 0u);

  const EngineOutcome as_permit =
      apply_document_rules(passport, DocumentClass::TaiwanPassport, DocType::Taibaozheng);
  ASSERT_TRUE(as_permit.ok());
  EXPECT_EQ(as_permit->doc_type, DocType::Taibaozheng);
  EXPECT_FALSE(as_permit->mrz_lines);
  EXPECT_EQ(as_permit->fields.at("chinese_name"), "陳美玲");

  // Permits never carry MRZ lines, even when the page shows MRZ-like text.
  const EngineOutcome decided =
      apply_document_rules({"台灣居民來往大陸通行證", kMrz2}, DocumentClass::Unknown, std::nullopt);
  // The single MRZ line is one short of the two that would make this a passport, so the permit
  // title decides.
  ASSERT_TRUE(decided.ok());
  EXPECT_EQ(decided->doc_type, DocType::Taibaozheng);
  EXPECT_FALSE(decided->mrz_lines);
}

}  // namespace
}  // namespace qjv::rules
