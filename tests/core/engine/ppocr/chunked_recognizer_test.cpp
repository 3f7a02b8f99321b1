// The chunking that tools/prepare-models wraps around the recogniser, on a tiny model that reads
// one class per column: wide batches are read in chunks laid end to end, chunks of padding alone
// come out as blanks, and every crop gets its own chunks back.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/engine/ppocr/ppocr_test_support.hpp"
#include "engine/ppocr/ort_runtime.hpp"
#include "engine/ppocr/text_recognizer.hpp"

namespace qjv {
namespace {

// Column codes: '.' black (the blank), 'B' 'C' 'D' the classes 2 to 4; padding (exact zero)
// reads as class 1, "A", wherever it is read at all.
float column_value(char c) {
  switch (c) {
    case 'B':
      return 0.4f;
    case 'C':
      return 0.6f;
    case 'D':
      return 0.8f;
    default:
      return -1.0f;
  }
}

// Reads the crops as one batch, each padded with zeros to the widest, as the engine does.
std::vector<std::string> read_batch(OrtSessionHandle& session,
                                    const std::vector<std::string>& crops,
                                    size_t* steps_out = nullptr) {
  size_t bw = 0;
  for (const auto& c : crops)
    bw = std::max(bw, c.size());
  const size_t plane = 48 * bw;
  std::vector<float> batch(crops.size() * 3 * plane, 0.0f);
  for (size_t j = 0; j < crops.size(); ++j) {
    for (size_t p = 0; p < 3; ++p) {
      for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < crops[j].size(); ++x)
          batch[(j * 3 + p) * plane + y * bw + x] = column_value(crops[j][x]);
      }
    }
  }
  const std::array<int64_t, 4> shape = {static_cast<int64_t>(crops.size()), 3, 48,
                                        static_cast<int64_t>(bw)};
  auto out = run_ort_session(session, "x", shape, batch, "fetch_name_0");
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  const auto& dims = out->shape();
  EXPECT_EQ(dims.size(), 3u);
  EXPECT_EQ(dims[0], static_cast<int64_t>(crops.size()));
  const size_t steps = static_cast<size_t>(dims[1]), classes = static_cast<size_t>(dims[2]);
  if (steps_out) *steps_out = steps;
  std::vector<std::string> texts;
  for (size_t j = 0; j < crops.size(); ++j) {
    texts.push_back(ctc_greedy_decode(out->values().subspan(j * steps * classes, steps * classes),
                                      steps, classes, {"A", "B", "C", "D"}));
  }
  return texts;
}

TEST(ChunkedRecognizer, WideBatchesAreReadInChunksAndChunksOfPaddingAreBlank) {
  auto session = testing::open_session(testing::tiny_models_dir() / "rec_columns_chunked.onnx");
  ASSERT_TRUE(session);
  struct Case {
    const char* what;
    std::vector<std::string> crops;
    std::vector<std::string> texts;
    size_t steps;
  };
  const Case cases[] = {
      {"no wider than a chunk: read whole", {"B.C.D"}, {"BCD"}, 5},
      // A run of C across the chunk boundary stays one letter: the chunks lie end to end.
      {"two chunks", {"B......CC......D"}, {"BCD"}, 16},
      // Without the skip the narrow crop's second chunk, all padding, would read as "A".
      {"a narrow crop's chunk of padding", {"B.......", "C......D.......D"}, {"B", "CDD"}, 16},
      // Padding inside a chunk that also holds the crop is read like any column.
      {"padding beside the crop", {"B...", "C......D.."}, {"BA", "CD"}, 10},
      // Chunks kept: 0 | 3 4 5 | 6 7; each crop must get back its own.
      {"three crops of one, three and two chunks",
       {"B.......", "C.......D.......C.......", "D..............."},
       {"B", "CDC", "D"},
       24},
  };
  for (const Case& c : cases) {
    size_t steps = 0;
    EXPECT_EQ(read_batch(*session, c.crops, &steps), c.texts) << c.what;
    EXPECT_EQ(steps, c.steps) << c.what;
  }
}

}  // namespace
}  // namespace qjv
