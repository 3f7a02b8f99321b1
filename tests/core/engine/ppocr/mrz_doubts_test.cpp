// Line 1's names against the Latin names the page prints.
#include "engine/ppocr/mrz_doubts.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(MrzDoubts, NamesShortOfThePage) {
  struct Case {
    const char* name;
    std::string line1;
    rules::Lines page;
    bool doubted;
  };
  const Case cases[] = {
      {"first letter lost",
       "P<TWNHUNG<<YI<CHIH<<<<<<<<<<<<<<<<<<<<<<<<<<",
       {"MINISTRY OF FOREIGN AFFAIRS", "CHUNG, YI-CHIH"},
       true},
      {"a letter inside lost",
       "P<TWNHSIAO<<TING<CHEH<<<<<<<<<<<<<<<<<<<<<<<",
       {"HSIAO, TING-CHIEH"},
       true},
      {"a given name's end lost, printed on its own line",
       "P<D<<MUELLER<<PETER<PA<<<<<<<<<<<<<<<<<<<<<<",
       {"MUELLER", "PETER PAUL"},
       true},
      {"as printed", "P<TWNCHUNG<<YI<CHIH<<<<<<<<<<<<<<<<<<<<<<<<<", {"CHUNG, YI-CHIH"}, false},
      {"two names run together on the page",
       "P<TWNHSU<<YU<TE<<<<<<<<<<<<<<<<<<<<<<<<<<<<<",
       {"HSUYU-TE"},
       false},
      {"a short name inside a heading word",
       "P<TWNLI<<TE<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<",
       {"DATE"},
       false},
      {"the page's name misread shorter",
       "P<TWNZHUANG<<YIWEI<<<<<<<<<<<<<<<<<<<<<<<<<<",
       {"ZHUANG,IWI"},
       false},
      {"no capitals on the page",
       "P<TWNHUNG<<YI<CHIH<<<<<<<<<<<<<<<<<<<<<<<<<<",
       {"Surname / Nom", "中華民國"},
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_short_of_page(c.line1, c.page), c.doubted) << c.name;
}

}  // namespace
}  // namespace qjv
