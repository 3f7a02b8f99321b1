// The MRZ reading step: lines known as text (repair_td3_lines, as the mapping uses it for every
// engine) and lines read by the recogniser with a likelihood for every character (settle_td3).
#include "mrz/mrz_reading.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace qjv {
namespace {

// The published specimen.
const std::string kLine1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string kLine2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
constexpr int kYear = 2026;

TEST(RepairTd3Lines, SettledByTheCheckDigits) {
  struct Case {
    const char* name;
    std::string line1, line2;
  };
  const Case repaired[] = {
      {"a digit read twice", kLine1, "L898902C36UTO7408122F12044159ZE184226B<<<<<10"},
      {"two characters read twice", kLine1, "L898902C36UTO74088122F12044159ZE184226B<<<<<10"},
      {"nationality with a zero", kLine1, "L898902C36UT07408122F1204159ZE184226B<<<<<10"},
      {"date with a letter O, blanks", kLine1, "L898902C36UTO74O8122F 1204159ZE184226B<<<<<10"},
      {"line 1 with digits", "P<UT0ERIKSS0N<<ANNA<MARIA", kLine2},
      {"fillers after the names read as digits and lone letters",
       "P<UTOERIKSSON<<ANNA<MARIA<<<<44444S4444<<G<4", kLine2},
      {"a filler dropped", kLine1, "L898902C36UTO7408122F1204159ZE184226B<<<<10"},
      {"a digit of the expiry dropped", kLine1, "L898902C36UTO7408122F120459ZE184226B<<<<<10"},
      // Dropping the F instead also passes every check digit, but leaves 1 as the sex.
      {"a digit read twice beside the sex", kLine1,
       "L898902C36UTO74081221F1204159ZE184226B<<<<<10"},
  };
  for (const Case& c : repaired) {
    const auto r = repair_td3_lines(c.line1, c.line2, kYear);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->first, kLine1) << c.name;
    EXPECT_EQ(r->second, kLine2) << c.name;
  }
}

TEST(RepairTd3Lines, LeavesWhatItCannotSettle) {
  const std::pair<const char*, std::string> kept[] = {
      {"already sound", kLine2},
      {"a wrong digit", "L898902C36UTO7408123F1204159ZE184226B<<<<<10"},
      {"a digit and a letter missing", "L898902C36UTO740812F120415ZE184226B<<<<<10"},
      // No check digit covers the sex: M, F, X and a filler all pass.
      {"the sex dropped", "L898902C36UTO74081221204159ZE184226B<<<<<10"},
      {"three too many", "L898902C36UTO7408122F1204159ZE184226B<<<<<<<<10"},
      {"a document number letter", "L898902CS6UTO7408122F1204159ZE184226B<<<<<10"},
  };
  for (const auto& [name, line2] : kept)
    EXPECT_FALSE(repair_td3_lines(kLine1, line2, kYear)) << name;
}

// The identity number in a Taiwan passport's personal number opens with a letter; G read as 6 or L
// as 1 passes every check digit of the zone, and only the number's own checksum tells.
TEST(RepairTd3Lines, TaiwanIdentityNumberLetter) {
  const std::string tseng1 = "P<TWNTSENG<<FENG<YU<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string tseng2 = "3609397629TWN8009146F3002153G205621204<<<<48";
  const std::string chen1 = "P<TWNCHEN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string chen2 = "3123456785TWN8501019M3001019L123456788<<<<76";
  struct Case {
    const char* name;
    std::string line1, read2;
    std::optional<std::string> want2;
  };
  const Case cases[] = {
      {"G read as 6", tseng1, "3609397629TWN8009146F30021536205621204<<<<48", tseng2},
      {"L read as 1", chen1, "3123456785TWN8501019M30010191123456788<<<<76", chen2},
      {"as printed", tseng1, tseng2, std::nullopt},
      {"the sex read as a digit too: no sound reading", tseng1,
       "3609397629TWN8009146130021536205621204<<<<48", std::nullopt},
      {"another state's personal number may open with a digit",
       "P<D<<MUELLER<<PETER<<<<<<<<<<<<<<<<<<<<<<<<<",
       "X123456785D<<8501019F30010196205621204<<<<40", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = repair_td3_lines(c.line1, c.read2, kYear);
    ASSERT_EQ(r.has_value(), c.want2.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->second, *c.want2) << c.name;
    }
  }
}

// Past three fillers only fillers stand; a word there may be a name after a filler read twice
// and is not taken for fillers.
TEST(RepairTd3Lines, LineOneKeepsWordsAfterAFillerReadTwice) {
  const auto r = repair_td3_lines("P<UTOERIKSSON<<<ANNA<MARIA<<<<<<4<<<<<<<<<<<", kLine2, kYear);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "P<UTOERIKSSON<<<ANNA<MARIA<<<<<<<<<<<<<<<<<<");
}

// A line as the recogniser reads it: each character sure (0.9), with other characters seen at a
// position given their likelihood there.
MrzLineReading reading(std::string_view text, const std::map<size_t, std::string>& also = {},
                       float seen = 0.3f) {
  MrzLineReading r = mrz_reading_of_text(text);
  for (MrzCharacter& ch : r)
    for (float& p : ch.p)
      p *= 0.9f;
  for (const auto& [at, chars] : also)
    for (char c : chars)
      r.at(at).p[kMrzAlphabet.find(c)] = seen;
  return r;
}

std::vector<std::vector<std::string>> page(std::initializer_list<std::vector<std::string>> lines) {
  return lines;
}

// What the format fixes settles what the recogniser read, one case per kind of misreading seen
// on real pages and photographs.
TEST(SettleTd3, TheFormatSettlesWhatWasRead) {
  const std::string lva1 = "PALVAMOHAMADA<<FARIDA<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string lva2 = "LT00000004XXC8605102F1210314111111<11648<<86";
  const std::string egy2 = "A000513764EGY6002202M1503151<<<<<<<<<<<<<<06";
  const std::string nld1 = "P<NLDMEULENDIJK<<LOES<ALBERTINE<<<<<<<<<<<<<";
  const std::string nld2 = "XA00000148NLD7110195F0604121123456782<<<<<02";
  const std::string cze1 = "P<CZESPECIMEN<<VZOR<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string cze2 = "99003853<1CZE1101018M1207046110101111<<<<<94";
  struct Case {
    const char* name;
    MrzLineReading line1, line2;
    std::vector<std::vector<std::string>> page;
    std::string want1, want2;
    bool sound;
  };
  const Case cases[] = {
      {"as printed, the issuing state unlike the nationality (a refugee's travel document)",
       reading(lva1),
       reading(lva2),
       {},
       lva1,
       lva2,
       true},
      {"a character the recogniser was unsure of, read before line 2, is the one dropped",
       reading(lva1),
       [&] {
         MrzLineReading r = reading("1" + lva2);
         r[0].p.fill(0);
         r[0].p[kMrzAlphabet.find('1')] = 0.4f;
         return r;
       }(),
       {},
       lva1,
       lva2,
       true},
      {"a date read with a letter that the recogniser also saw as the digit",
       reading(lva1),
       reading("LT00000004XXC86O51O2F1210314111111<11648<<86", {{15, "0"}, {18, "0"}}),
       {},
       lva1,
       lva2,
       true},
      {"the personal number's fillers read as 4s",
       reading(nld1),
       reading("A000513764EGY6002202M15031514444444444444406"),
       {},
       nld1,
       egy2,
       true},
      {"line 1's filler tail read as A and K",
       reading("P<NLDMEULENDIJK<<LOES<ALBERTINEAAAAAAAKKAAAK"),
       reading(nld2),
       {},
       nld1,
       nld2,
       true},
      {"a lone letter past the second double filler",
       reading("P<CZESPECIMEN<<VZOR<<S<<<<<<"),
       reading(cze2),
       {},
       cze1,
       cze2,
       true},
      {"the page prints the given name that fillers read as A extend",
       reading("P<POLKOWALSKA<KWIATKOWSKA<<JOANNAAAA<<<<<<<<"),
       reading("AA00000000POL6002084F1412314<<<<<<<<<<<<<<<4"),
       page({{"KOWALSKA", "KWIATKOWSKA"}, {"JOANNA"}}),
       "P<POLKOWALSKA<KWIATKOWSKA<<JOANNA<<<<<<<<<<<",
       "AA00000000POL6002084F1412314<<<<<<<<<<<<<<<4", true},
      {"the page prints the given name read without its first letter",
       reading("P<POLKOWALSKA<KWIATKOWSKA<<OANNA<<<<<<<<<<<"),
       reading("AA00000000POL6002084F1412314<<<<<<<<<<<<<<<4"),
       page({{"KOWALSKA", "KWIATKOWSKA"}, {"JOANNA"}}),
       "P<POLKOWALSKA<KWIATKOWSKA<<JOANNA<<<<<<<<<<<",
       "AA00000000POL6002084F1412314<<<<<<<<<<<<<<<4", true},
      {"the last given name cut short, printed after the name before it",
       reading("P<FINVIRTANEN<<MARIA<OI<<<<<<<<<<<<<<<<<<<<<"),
       reading("XP82716024FIN7112214F1108213211271<426U<<<04"), page({{"MARIA", "OLIVIA"}}),
       "P<FINVIRTANEN<<MARIA<OLIVIA<<<<<<<<<<<<<<<<<",
       "XP82716024FIN7112214F1108213211271<426U<<<04", true},
      {"a letter the recogniser nearly took, which the page prints",
       reading("P<LTUBASANAVICIENE<<BIRCTE<<<<<<<<<<<<<<<<<<", {{23, "U"}}),
       reading("00000000<0LTU5911239F120101145911231023<<<16"), page({{"BIRUTE"}}),
       "P<LTUBASANAVICIENE<<BIRUTE<<<<<<<<<<<<<<<<<<",
       "00000000<0LTU5911239F120101145911231023<<<16", true},
      {"the page's own misreadings never replace what the zone read",
       reading("P<LTUBASANAVICIENE<<BIRUTE<<<<<<<<<<<<<<<<<<"),
       reading("00000000<0LTU5911239F120101145911231023<<<16"),
       page({{"BASANAVTCIENE"}, {"BIRCTE"}, {"ERKSON"}}),
       "P<LTUBASANAVICIENE<<BIRUTE<<<<<<<<<<<<<<<<<<",
       "00000000<0LTU5911239F120101145911231023<<<16", true},
      {"line 1 lost the filler before the issuing state",
       reading("PNLDMEULENDIJK<<LOES<ALBERTINE<<<<<<<<<<<<<"),
       reading(nld2),
       {},
       nld1,
       nld2,
       true},
      {"a heading is no line 1",
       reading("PASSPORTPASSEPORTREPUBLICOFUTOPIAPASSPORTPAS"),
       reading(cze2),
       {},
       "PASSPORTPASSEPORTREPUBLICOFUTOPIAPASSPORTPAS",
       cze2,
       false},
  };
  for (const Case& c : cases) {
    const SettledMrz s = settle_td3(c.line1, c.line2, c.page);
    EXPECT_EQ(s.line1, c.want1) << c.name;
    EXPECT_EQ(s.line2, c.want2) << c.name;
    EXPECT_EQ(s.sound, c.sound) << c.name;
  }
}

// The names the page prints beside the zone as a witness for line 1, which no check digit covers:
// a name the zone lost in part or whole is put back, and what only looks alike is left.
TEST(SettleTd3, ThePagesNamesWitnessLineOne) {
  struct Case {
    const char* name;
    std::string read1;
    std::vector<std::string> page;  // the page's lines as read
    std::string want1;
  };
  const Case cases[] = {
      {"a last name's first letter lost",
       "P<UTOHUNG<<YI<CHIH",
       {"MINISTRY OF FOREIGN AFFAIRS", "CHUNG, YI-CHIH"},
       "P<UTOCHUNG<<YI<CHIH"},
      {"a letter inside the last given name lost",
       "P<UTOHSIAO<<TING<CHEH",
       {"HSIAO, TING-CHIEH"},
       "P<UTOHSIAO<<TING<CHIEH"},
      {"the last given name cut short, printed on a line of its own",
       "P<UTOMUELLER<<PETER<PA",
       {"MUELLER", "PETER PAUL"},
       "P<UTOMUELLER<<PETER<PAUL"},
      {"a given name cut to its initial",
       "P<UTOGARCIA<LOPEZ<<MIN<J",
       {"GARCIA LOPEZ", "MIN JUN"},
       "P<UTOGARCIA<LOPEZ<<MIN<JUN"},
      {"the last given name read as fillers",
       "P<UTOGARCIA<LOPEZ<<MIN",
       {"GARCIA LOPEZ, MIN JUN"},
       "P<UTOGARCIA<LOPEZ<<MIN<JUN"},
      {"the last given name read as fillers, the names on two lines",
       "P<UTOGARCIA<LOPEZ<<MIN",
       {"GARCIA LOPEZ", "MIN JUN"},
       "P<UTOGARCIA<LOPEZ<<MIN<JUN"},
      {"as printed", "P<UTOCHUNG<<YI<CHIH", {"CHUNG, YI-CHIH"}, "P<UTOCHUNG<<YI<CHIH"},
      {"two names run together on the page", "P<UTOHSU<<YU<TE", {"HSUYU-TE"}, "P<UTOHSU<<YU<TE"},
      {"a short name inside a heading word", "P<UTOLI<<TE", {"DATE"}, "P<UTOLI<<TE"},
      {"the page's name misread shorter",
       "P<UTOZHUANG<<YIWEI",
       {"ZHUANG,IWI"},
       "P<UTOZHUANG<<YIWEI"},
      {"no capitals on the page",
       "P<UTOHUNG<<YI<CHIH",
       {"Surname / Nom", "中華民國"},
       "P<UTOHUNG<<YI<CHIH"},
      {"the page's words in another order",
       "P<UTOGARCIA<LOPEZ<<MIN",
       {"JUN MIN"},
       "P<UTOGARCIA<LOPEZ<<MIN"},
      {"a word before the name that is not line 1's",
       "P<UTOGARCIA<LOPEZ<<MIN",
       {"KIM MIN JUN"},
       "P<UTOGARCIA<LOPEZ<<MIN"},
      {"line 1 full, the names too long for it",
       "P<UTOSCHMIDT<<MAXIMILIAN<ALEXANDER<FRIEDRICH",
       {"SCHMIDT", "MAXIMILIAN ALEXANDER FRIEDRICH WILHELM"},
       "P<UTOSCHMIDT<<MAXIMILIAN<ALEXANDER<FRIEDRICH"},
  };
  for (const Case& c : cases) {
    std::string want1 = c.want1;
    want1.resize(kTd3Length, '<');
    const SettledMrz s = settle_td3(reading(c.read1), reading(kLine2), page_name_words(c.page));
    EXPECT_EQ(s.line1, want1) << c.name;
    EXPECT_TRUE(s.sound) << c.name;
  }
}

// The recogniser's own likelihoods choose between readings that both pass the check digits.
TEST(SettleTd3, LikelihoodsChooseBetweenSoundReadings) {
  const std::string line1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
  // L and 1 weigh the same under the document number's check digit: as text either may be
  // dropped from a line read one character too long; the recogniser was surer of the L.
  const std::string read2 = "1L898902C36UTO7408122F1204159ZE184226B<<<<<10";
  EXPECT_FALSE(repair_td3_lines(line1, read2, kYear));
  MrzLineReading unsure = reading(read2);
  unsure[0].p[kMrzAlphabet.find('1')] = 0.5f;
  const SettledMrz s = settle_td3(reading(line1), unsure, {});
  EXPECT_TRUE(s.sound);
  EXPECT_EQ(s.line2, kLine2);
}

// CTC output over the alphabet: a run of fillers with no blank between them is one emission; the
// zone being monospaced, the gap it leaves says how many fillers it was.
TEST(SettleTd3, MergedFillerRunsAreCountedByTheirWidth) {
  const std::string text = "XA00000148NLD7110195F0604121123456782<02";
  std::vector<float> steps;
  const auto emit = [&](char c, int repeat) {
    for (int k = 0; k < repeat; ++k) {
      std::vector<float> row(kMrzSymbols + 1, 0.0f);
      row[kMrzAlphabet.find(c) + 1] = 0.9f;
      steps.insert(steps.end(), row.begin(), row.end());
    }
    std::vector<float> blank(kMrzSymbols + 1, 0.0f);
    blank[0] = 0.9f;
    for (int k = 0; k < 3; ++k)
      steps.insert(steps.end(), blank.begin(), blank.end());
  };
  for (size_t i = 0; i < text.size(); ++i)
    emit(text[i], i == 37 ? 4 * 5 - 3 : 1);  // the filler run spans five characters' steps
  const MrzLineReading read = decode_mrz_steps(steps, steps.size() / (kMrzSymbols + 1));
  EXPECT_EQ(most_likely_text(read), "XA00000148NLD7110195F0604121123456782<<<<<02");
}

TEST(SettleTd3, LineOneShape) {
  EXPECT_TRUE(td3_line1_shape(kLine1));
  EXPECT_TRUE(td3_line1_shape("PALVAMOHAMADA<<FARIDA<<<<<<<<<<<<<<<<<<<<<<<"));
  EXPECT_TRUE(td3_line1_shape("V<UTOERIKSSON<<ANNA<<<<<<<<<<<<<<<<<<<<<<<<<"));
  EXPECT_FALSE(td3_line1_shape(std::string(44, '<')));
  EXPECT_FALSE(td3_line1_shape("I<UTOERIKSSON<<ANNA<<<<<<<<<<<<<<<<<<<<<<<<<"));
  EXPECT_FALSE(td3_line1_shape("P<UTOERIKSSON<<ANNA<<<<<<<<<<<<<<<<<<<<<<<<"));  // 43
  EXPECT_FALSE(td3_line1_shape("P<UT0ERIKSSON<<ANNA<<<<<<<<<<<<<<<<<<<<<<<<<"));
}

}  // namespace
}  // namespace qjv
