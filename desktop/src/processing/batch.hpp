#pragma once
// One run of one project: a task per pending image on the runtime, preprocessing slots and a
// single recognition slot, counters copied into the run-status map, and the close of the
// run (status "done", notification, then the state's on_batch_finished).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "processing/run_options.hpp"
#include "processing/run_status.hpp"
#include "qjv/engine.hpp"
#include "qjv/preprocess.hpp"
#include "qjv/project.hpp"

namespace qjv {

struct ProcessingJob {
  const AppHandle* app = nullptr;
  // The project's files; its write lock is taken for each merge of a new row.
  std::shared_ptr<ProjectStore> store;
  std::string project_id;
  std::vector<std::filesystem::path> pending;
  std::uint64_t total = 0;
  std::shared_ptr<RecognitionEngine> primary;
  std::shared_ptr<RecognitionEngine> escalation;
  std::size_t recognition_slot_count = 1;
  // The system text recogniser that re-reads doubtful names (Tesseract); empty: none.
  NameCropReader read_name_crop;
  StartOptions options;
};

// Half the online processors, kept within 2..4 (2 when the count cannot be read).
std::size_t preprocessing_slot_count(long online_processors);

// Starts the run's image tasks on the runtime and returns at once.
void run_project_batch(ProcessingJob job);

// Prepares one stored image: unscrambled temporary copy "<stem>.tmp.jpg" and prepared image
// "<stem>.pp.jpg" beside it. nullopt when the image cannot be read, decoded or saved.
struct PreprocessOutput {
  std::filesystem::path temporary_path;
  std::filesystem::path prepared_path;
  float class_score = 0.0f;
  DocumentClass document_class = DocumentClass::Unknown;
};
std::optional<PreprocessOutput> preprocess_blocking(const std::filesystem::path& image,
                                                    const PreprocessConfig& config,
                                                    const ScrambleKey& key);

// The two halves of preprocess_blocking: the stored image read back and checked from its header
// (nullopt when it cannot be read or is refused, which is logged), and its preparation.
struct StoredImage {
  std::string bytes;
  std::uint64_t pixels = 0;
};
std::optional<StoredImage> read_stored_image(const std::filesystem::path& image,
                                             const ScrambleKey& key);
std::optional<PreprocessOutput> prepare_stored_image(const std::filesystem::path& image,
                                                     const std::string& bytes,
                                                     const PreprocessConfig& config);

// The working copies of a stored image.
std::filesystem::path temporary_copy_path(const std::filesystem::path& image);
std::filesystem::path prepared_copy_path(const std::filesystem::path& image);

}  // namespace qjv
