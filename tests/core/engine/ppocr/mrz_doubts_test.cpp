// Line 1's names against the Latin names the page prints.
#include "engine/ppocr/mrz_doubts.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

// Line 1 and the page's lines as read, and whether the reading is doubted.
struct Case {
  const char* name;
  // After "P<" come three characters for the issuing state ("D<<" when it is short), then the
  // surname, "<<" and the given names, parted by single fillers.
  std::string line1;
  rules::Lines page;
  bool doubted;
};

TEST(MrzDoubts, NamesShortOfThePage) {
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
      {"a given name cut to its initial",
       "P<JPNGARCIA<LOPEZ<<MIN<J<<<<<<<<<<<<<<<<<<<<",
       {"GARCIA LOPEZ", "MIN JUN"},
       true},
      {"as printed", "P<TWNCHUNG<<YI<CHIH<<<<<<<<<<<<<<<<<<<<<<<<<", {"CHUNG, YI-CHIH"}, false},
      {"an initial the page prints too",
       "P<USASMITH<<JOHN<A<<<<<<<<<<<<<<<<<<<<<<<<<<",
       {"SMITH", "JOHN A."},
       false},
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

TEST(MrzDoubts, NamesEndBeforeThePage) {
  // In the last row the names fill all 44 characters, leaving no filler where WILHELM could have
  // been lost.
  const Case cases[] = {
      {"the last given name read as fillers",
       "P<JPNGARCIA<LOPEZ<<MIN<<<<<<<<<<<<<<<<<<<<<<",
       {"GARCIA LOPEZ", "MIN JUN"},
       true},
      {"the whole name on one line",
       "P<JPNGARCIA<LOPEZ<<MIN<<<<<<<<<<<<<<<<<<<<<<",
       {"GARCIA LOPEZ, MIN JUN"},
       true},
      {"as printed", "P<JPNGARCIA<LOPEZ<<MIN<JUN<<<<<<<<<<<<<<<<<<", {"MIN JUN"}, false},
      {"the page's words in another order",
       "P<JPNGARCIA<LOPEZ<<MIN<<<<<<<<<<<<<<<<<<<<<<",
       {"JUN MIN"},
       false},
      {"a word before the name that is not line 1's",
       "P<JPNGARCIA<LOPEZ<<MIN<<<<<<<<<<<<<<<<<<<<<<",
       {"KIM MIN JUN"},
       false},
      {"line 1 full, the names too long for it",
       "P<DEUSCHMIDT<<MAXIMILIAN<ALEXANDER<FRIEDRICH",
       {"SCHMIDT", "MAXIMILIAN ALEXANDER FRIEDRICH WILHELM"},
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_end_before_page(c.line1, c.page), c.doubted) << c.name;
}

}  // namespace
}  // namespace qjv
