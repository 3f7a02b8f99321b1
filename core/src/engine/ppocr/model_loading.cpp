/*
 * Turns a folder of model files into a ready engine. Settings read from the environment can name
 * the folder and the ONNX Runtime library. load_ppocr_engine checks that the files are there and
 * picks the library, then build_ppocr_engine loads the runtime, opens both models on it and reads
 * the dictionary. The first failure ends the load with a message, so a caller gets a complete
 * engine or none.
 */
#include "engine/ppocr/model_loading.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "engine/ppocr/ort_runtime.hpp"
#include "engine/ppocr/text_detector.hpp"

namespace qjv {
namespace {

// The value is copied because a later change to the environment may overwrite getenv's storage. A
// variable set to nothing gives an empty string, not nullopt, and so still counts as set.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// With the error code overload, a path that can't be examined counts as no file instead of
// throwing.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

Result<std::shared_ptr<OrtSessionHandle>> open_model(const std::shared_ptr<OrtRuntime>& runtime,
                                                     const std::filesystem::path& model,
                                                     const SessionOptions& options) {
  auto session = create_ort_session(runtime, model, options);
  if (!session) return fail(fmt::format("{}: {}", model.filename().string(), session.error()));
  // The tensor names are checked at load, so a wrong model file is refused here with its name and
  // not at the first reading.
  for (const auto& [name, present] :
       {std::pair{kModelInput, (*session)->has_input(kModelInput)},
        std::pair{kModelOutput, (*session)->has_output(kModelOutput)}}) {
    if (!present) {
      return fail(fmt::format("{} does not meet the model contract: no {} named \"{}\"",
                              model.filename().string(),
                              name == std::string(kModelInput) ? "input" : "output", name));
    }
  }
  return session;
}

}  // namespace

TextModelSettings read_text_model_settings() {
  TextModelSettings s;
  s.ppocr_dir = env_value("QJV_PPOCR_DIR");
  s.ppocr_dylib = env_value("QJV_PPOCR_DYLIB");
  s.ort_dylib_path = env_value("ORT_DYLIB_PATH");
  return s;
}

Result<std::filesystem::path> text_model_folder(
    const TextModelSettings& settings, const Result<std::filesystem::path>& resource_folder) {
  // A folder named in the settings wins, and an error in resource_folder then goes unnoticed.
  if (settings.ppocr_dir) return std::filesystem::path(*settings.ppocr_dir);
  if (!resource_folder) return fail(fmt::format("無法定位資源目錄：{}", resource_folder.error()));
  return *resource_folder / "ppocr";
}

std::optional<std::filesystem::path> ort_library_path(const TextModelSettings& settings,
                                                      const std::filesystem::path& folder) {
  // ORT_DYLIB_PATH wins whenever it is set; QJV_PPOCR_DYLIB only stands in for it when unset.
  const std::optional<std::string>& chosen =
      settings.ort_dylib_path ? settings.ort_dylib_path : settings.ppocr_dylib;
  // Only one named library is tried: if ORT_DYLIB_PATH names a missing file, the search goes on to
  // the shipped library even when QJV_PPOCR_DYLIB names a good one.
  if (chosen && is_file(*chosen)) return std::filesystem::path(*chosen);
  // A named library that does not exist falls back to the one shipped with the models.
  const std::filesystem::path shipped = folder / kOrtLibraryFile;
  if (is_file(shipped)) return shipped;
  return std::nullopt;
}

Result<std::vector<std::string>> read_dictionary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Kept at once, since building the message may change errno.
    const int err = errno;
    return fail(
        fmt::format("{}: {}", path.string(), err ? std::strerror(err) : "cannot open the file"));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("{}: read error", path.string()));
  try {
    // The file must be a JSON array of strings. Bad syntax, an empty file or another type throws,
    // and the catch turns it into a failed Result.
    return nlohmann::json::parse(text.str()).get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

Result<std::shared_ptr<PpOcrEngine>, RecognitionError> build_ppocr_engine(
    const std::filesystem::path& det_model, const std::filesystem::path& rec_model,
    const std::filesystem::path& dictionary, const std::filesystem::path& ort_library,
    const SessionOptions& options) {
  auto runtime = load_ort_runtime(ort_library);
  if (!runtime) return fail(RecognitionError::failed(runtime.error()));
  auto det = open_model(*runtime, det_model, options);
  if (!det) return fail(RecognitionError::failed(det.error()));
  auto rec = open_model(*runtime, rec_model, options);
  if (!rec) return fail(RecognitionError::failed(rec.error()));
  auto dict = read_dictionary(dictionary);
  if (!dict) return fail(RecognitionError::failed(dict.error()));
  // Made only once every part has loaded, so no half-filled engine exists. Both sessions come from
  // the same runtime.
  auto engine = std::make_shared<PpOcrEngine>();
  engine->dictionary = std::move(*dict);
  engine->detection.session = std::move(*det);
  engine->recognition.session = std::move(*rec);
  return engine;
}

Result<std::shared_ptr<PpOcrEngine>> load_ppocr_engine(const std::filesystem::path& folder,
                                                       const TextModelSettings& settings) {
  for (const char* name : {kDetModelFile, kRecModelFile, kDictionaryFile}) {
    const std::filesystem::path p = folder / name;
    std::error_code ec;
    // An error while looking also gives false, so a file that can't be reached is reported as
    // missing.
    if (!std::filesystem::exists(p, ec)) {
      return fail(fmt::format(
          "PP-OCRv6 資產缺失：找不到 {}（OCR 模型未隨應用程式打包）。請重新安裝完整版本。",
          p.string()));
    }
  }
  const auto library = ort_library_path(settings, folder);
  if (!library) {
    return fail(fmt::format(
        "PP-OCRv6 執行庫缺失：找不到 {}（ONNX Runtime 未隨應用程式打包）。請重新安裝完整版本。",
        kOrtLibraryFile));
  }
  auto engine = build_ppocr_engine(folder / kDetModelFile, folder / kRecModelFile,
                                   folder / kDictionaryFile, *library, settings.session);
  if (!engine)
    return fail(
        fmt::format("PP-OCRv6 模型載入失敗（{}）：{}", folder.string(), engine.error().display()));
  // The two Results have different error types, so the engine is moved out and wrapped anew.
  return std::move(*engine);
}

}  // namespace qjv
