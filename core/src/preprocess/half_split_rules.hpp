#pragma once
// The arithmetic of the half-page split, kept apart from the pixels so it can be checked on
// numbers alone: which half is kept, where the face band falls, how much lies below the MRZ.
#include <optional>
#include <string>

#include "preprocess/pixel_box.hpp"

namespace qjv {

// Edge densities of the four halves of a page.
struct HalfDensities {
  double top = 0;
  double bot = 0;
  double left = 0;
  double right = 0;
};

enum class HalfCut { None, Vertical, Horizontal };

// Tier 1: a split only when one half is clearly busy and the other clearly quiet.
HalfCut choose_half_cut(const HalfDensities& d);

struct HalfKeep {
  PixelBox box;
  std::string keep;  // "keep_top", "keep_bot", "keep_left" or "keep_right"
};

// The part of a W x H page that a tier-1 cut keeps.
HalfKeep half_keep_box(int width, int height, HalfCut cut, const HalfDensities& d);

// Tier 2 is skipped when the strip opposite the face is about as busy as the face's own rows:
// that is a closed single page, not a spread.
bool closed_single_page(double centre_density, double opposite_density);

struct BandRows {
  int start = 0;
  int height = 0;
  bool operator==(const BandRows&) const = default;
};

// Rows of the band around a face centred on row `face_y`; none when the face hugs an edge or the
// band would span almost the whole page.
std::optional<BandRows> face_band_rows(int height, int face_y, bool chained);

struct MrzTrim {
  int margin = 0;
  int keep_rows = 0;
};

// Rows kept when cutting below the MRZ ending at row `mrz_bottom`; none when too little would go.
std::optional<MrzTrim> mrz_trim_rows(int height, int mrz_bottom);

}  // namespace qjv
