/*
 * Draws sample documents through the external generator and loads them through the manifest.json
 * it leaves, which also marks a folder as already drawn.
 */
#include "lib/samples.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

namespace qjv::bench {

std::vector<Sample> read_samples(const std::filesystem::path& dir) {
  std::ifstream in(dir / "manifest.json");
  if (!in) {
    std::fprintf(stderr, "no manifest.json in %s\n", dir.c_str());
    std::exit(1);
  }
  const auto manifest = nlohmann::json::parse(in);
  std::vector<Sample> samples;
  // at() throws on a missing key, so an incomplete entry is not passed over silently.
  for (const auto& entry : manifest.at("samples")) {
    Sample s;
    s.kind = entry.at("kind").get<std::string>();
    s.image = dir / entry.at("image").get<std::string>();
    s.truth = nlohmann::json::parse(std::ifstream(dir / entry.at("truth").get<std::string>()));
    samples.push_back(std::move(s));
  }
  return samples;
}

bool generate_samples(const std::filesystem::path& dir, const std::string& arguments) {
  // Only the manifest's presence counts: other arguments do not redraw a folder that has one.
  if (std::filesystem::exists(dir / "manifest.json")) return true;
  // The folder is quoted to survive spaces, while the arguments stay bare so that the shell splits
  // them.
  const auto command =
      fmt::format("/usr/bin/python3 '{}/tools/samples/generate' --out '{}' {} > /dev/null",
                  QJV_SOURCE_DIR, dir.string(), arguments);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the sample generator failed: %s\n", command.c_str());
    return false;
  }
  return true;
}

}  // namespace qjv::bench
