#pragma once
// Building the text-model engine from its folder: where the folder and the ONNX Runtime library
// are, the checks that every file is there, and the loading of both sessions and the dictionary.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qjv/common/result.hpp"
#include "qjv/engine/engine.hpp"
#include "qjv/engine/ppocr/session_options.hpp"

namespace qjv {

inline constexpr const char* kDetModelFile = "det.onnx";
inline constexpr const char* kRecModelFile = "rec.onnx";
inline constexpr const char* kDictionaryFile = "dict.json";
inline constexpr const char* kOrtLibraryFile = "libonnxruntime.so";

// The environment variables that steer the text models, read once at start-up, before other
// threads run; later steps take this record instead of reading or changing the environment.
struct TextModelSettings {
  std::optional<std::string> ppocr_dir;       // QJV_PPOCR_DIR
  std::optional<std::string> ppocr_dylib;     // QJV_PPOCR_DYLIB
  std::optional<std::string> ort_dylib_path;  // ORT_DYLIB_PATH
  SessionOptions session;
};

TextModelSettings read_text_model_settings();

// QJV_PPOCR_DIR when set, else `ppocr` in the resource folder; without a resource folder the
// error "無法定位資源目錄：{resolver's text}".
Result<std::filesystem::path> text_model_folder(
    const TextModelSettings& settings, const Result<std::filesystem::path>& resource_folder);

// The library to open: ORT_DYLIB_PATH when set, else QJV_PPOCR_DYLIB when set, when that names
// an existing file; else the library in the text-model folder when it exists; else nothing.
std::optional<std::filesystem::path> ort_library_path(const TextModelSettings& settings,
                                                      const std::filesystem::path& folder);

// The two sessions and the dictionary; a failure is the cause's text (Failed).
Result<std::shared_ptr<PpOcrEngine>, RecognitionError> build_ppocr_engine(
    const std::filesystem::path& det_model, const std::filesystem::path& rec_model,
    const std::filesystem::path& dictionary, const std::filesystem::path& ort_library,
    const SessionOptions& options);

// dict.json: a JSON array of strings.
Result<std::vector<std::string>> read_dictionary(const std::filesystem::path& path);

// The checks and loads of a run's start, in order: det.onnx, rec.onnx, dict.json present; the
// runtime library present; then det session, rec session, dictionary. Errors are the texts the
// operator sees.
Result<std::shared_ptr<PpOcrEngine>> load_ppocr_engine(const std::filesystem::path& folder,
                                                       const TextModelSettings& settings);

}  // namespace qjv
