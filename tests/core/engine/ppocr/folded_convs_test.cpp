// The affine steps that tools/prepare-models folds into the convs: the folded graph computes
// what the exported one does, border columns included, with fewer element-wise passes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <vector>

#include "core/engine/ppocr/ppocr_test_support.hpp"
#include "engine/ppocr/ort_runtime.hpp"

namespace qjv {
namespace {

TEST(FoldedConvs, SameOutputWithFewerElementwiseSteps) {
  auto plain = testing::open_session(testing::tiny_models_dir() / "affine_convs.onnx");
  auto folded = testing::open_session(testing::tiny_models_dir() / "affine_convs_folded.onnx");
  ASSERT_TRUE(plain && folded);

  // Eight of the eleven Mul/Add steps fold away; the product of the hard-swish and the two
  // steps before the padded conv behind the large bias stay.
  std::ifstream counts(testing::tiny_models_dir() / "affine_convs_folded.txt");
  int before = 0, after = 0;
  counts >> before >> after;
  EXPECT_EQ(before, 11);
  EXPECT_EQ(after, 3);

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pixel(-1.0f, 1.0f);
  for (const int64_t width : {1, 7, 40}) {
    const std::array<int64_t, 4> shape = {2, 3, 48, width};
    std::vector<float> input(static_cast<size_t>(2 * 3 * 48 * width));
    for (float& v : input)
      v = pixel(rng);
    std::vector<float> copy = input;
    auto a = run_ort_session(*plain, "x", shape, input, "fetch_name_0");
    auto b = run_ort_session(*folded, "x", shape, copy, "fetch_name_0");
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
    ASSERT_EQ(a->shape(), b->shape());
    ASSERT_EQ(a->values().size(), static_cast<size_t>(2 * 6 * 48 * width));
    float worst = 0.0f;
    for (size_t i = 0; i < a->values().size(); ++i) {
      const float x = a->values()[i], y = b->values()[i];
      worst = std::max(worst, std::fabs(x - y) / std::max(1.0f, std::fabs(x)));
    }
    EXPECT_LT(worst, 1e-4f) << "width " << width;
  }
}

}  // namespace
}  // namespace qjv
