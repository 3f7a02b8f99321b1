#include "vlm/text_lines.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

namespace qjv {
namespace {

// Traditional Chinese first: names are what is read; English for the labels beside them.
constexpr const char* kLanguages = "chi_tra+eng";
// Crops carry no resolution; stating one keeps the engine from guessing (and saying so).
constexpr const char* kAssumedDpi = "300";
// Images are brought to this width first. The name crop of a prepared page (enlarged twice,
// about 1550 px wide) holds the name in characters some 120 px tall; the recogniser reads them
// best at a third of that: on generated pages 15 of 20 names at this width, 6 of 20 as cropped,
// and in a third of the time. The crop of a small scan, narrower, is enlarged to it.
constexpr int kReadWidth = 580;

struct Recogniser {
  std::filesystem::path tessdata;
  tesseract::TessBaseAPI api;
};

// Loading the language data takes far longer than reading a crop: idle recognisers are kept for
// the next caller, one per caller running at the same time.
std::mutex g_idle_mutex;
std::vector<std::unique_ptr<Recogniser>> g_idle;

Result<std::unique_ptr<Recogniser>> take_recogniser(const std::filesystem::path& tessdata) {
  {
    std::lock_guard lock(g_idle_mutex);
    for (auto it = g_idle.begin(); it != g_idle.end(); ++it) {
      if ((*it)->tessdata == tessdata) {
        auto r = std::move(*it);
        g_idle.erase(it);
        return r;
      }
    }
  }
  auto r = std::make_unique<Recogniser>();
  r->tessdata = tessdata;
  const std::string dir = tessdata.string();
  if (r->api.Init(dir.empty() ? nullptr : dir.c_str(), kLanguages, tesseract::OEM_DEFAULT) != 0) {
    return fail(fmt::format("text recogniser: language data {} not found in {}", kLanguages,
                            dir.empty() ? std::string("the system tessdata folder") : dir));
  }
  r->api.SetVariable("user_defined_dpi", kAssumedDpi);
  r->api.SetPageSegMode(tesseract::PSM_AUTO);
  r->api.SetVariable("debug_file", "/dev/null");
  return r;
}

void give_back(std::unique_ptr<Recogniser> r) {
  r->api.Clear();
  std::lock_guard lock(g_idle_mutex);
  g_idle.push_back(std::move(r));
}

}  // namespace

Result<std::string> tesseract_read_lines(const std::filesystem::path& image,
                                         const std::filesystem::path& tessdata) {
  auto taken = take_recogniser(tessdata);
  if (!taken) return fail(std::move(taken).error());
  auto r = std::move(taken).value();

  Pix* pix = pixRead(image.c_str());
  if (pix == nullptr) {
    give_back(std::move(r));
    return fail(fmt::format("text recogniser: image load failed: {}", image.string()));
  }
  if (const int w = pixGetWidth(pix); w != kReadWidth) {
    const float s = static_cast<float>(kReadWidth) / static_cast<float>(w);
    Pix* scaled = pixScale(pix, s, s);
    if (scaled != nullptr) {
      pixDestroy(&pix);
      pix = scaled;
    }
  }
  r->api.SetImage(pix);
  // The recogniser's OpenMP loops ask for a fixed number of threads; on a busy machine their
  // spinning made one crop take a minute instead of a third of a second. Dynamic adjustment lets
  // the runtime give them only the idle cores. The setting belongs to the calling thread.
  omp_set_dynamic(1);
  std::string out;
  const bool recognised = r->api.Recognize(nullptr) == 0;
  if (recognised) {
    std::unique_ptr<tesseract::ResultIterator> it(r->api.GetIterator());
    if (it != nullptr) {
      do {
        std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (line == nullptr) continue;
        std::string text(line.get());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
          text.pop_back();
        if (text.empty()) continue;
        out += text;
        out += '\n';
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
  }
  pixDestroy(&pix);
  give_back(std::move(r));
  if (!recognised) return fail("text recogniser: recognition failed");
  return out;
}

}  // namespace qjv
