// Sample documents drawn by tools/samples/generate: a folder whose manifest.json lists each
// sample's image and ground truth (<id>.json) in order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qjv::bench {

struct Sample {
  std::string kind;  // "passport", "permit", "idcard"
  std::filesystem::path image;
  nlohmann::json truth;
};

// The samples of `dir`, in the manifest's order. Stops the program, saying so, when the folder
// holds no manifest.
std::vector<Sample> read_samples(const std::filesystem::path& dir);

// Draws samples into `dir` with the generator's `arguments` ("--count 20 --seed 7"), unless the
// folder already holds a manifest. False, with the reason printed, when the generator failed.
bool generate_samples(const std::filesystem::path& dir, const std::string& arguments);

}  // namespace qjv::bench
