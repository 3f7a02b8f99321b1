// Proves the dependency chain: ONNX Runtime by dlopen, the prepared text models, llama.cpp's
// back end, OpenCV's codecs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "llama.h"

namespace {

const std::string kPpocr = std::string(QJV_TEST_RESOURCES) + "/ppocr";

// Loading stops at the first step that fails and leaves the later fields null. An unset variable
// or a failed dlopen gives a null handle; a library that opens but lacks the entry point or the
// API version gives a handle with a null api, so the test can tell the two apart.
struct OrtLib {
  void* handle = nullptr;
  const OrtApi* api = nullptr;
  OrtLib() {
    const char* path = std::getenv("ORT_DYLIB_PATH");
    if (!path) return;
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    using GetApiBase = const OrtApiBase* (*)();
    auto get = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    // GetApi returns null for a version the library does not know.
    if (get) api = get()->GetApi(29);
  }
};

// Input or output names in index order. ONNX Runtime's calls return a null status on success,
// hence the comparisons with nullptr.
std::vector<std::string> names(const OrtApi* api, OrtSession* s, bool inputs) {
  OrtAllocator* alloc = nullptr;
  EXPECT_EQ(api->GetAllocatorWithDefaultOptions(&alloc), nullptr);
  size_t n = 0;
  EXPECT_EQ(inputs ? api->SessionGetInputCount(s, &n) : api->SessionGetOutputCount(s, &n), nullptr);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    char* name = nullptr;
    EXPECT_EQ(inputs ? api->SessionGetInputName(s, i, alloc, &name)
                     : api->SessionGetOutputName(s, i, alloc, &name),
              nullptr);
    // The name was allocated by the runtime, so it is copied before it goes back to the same
    // allocator.
    out.emplace_back(name);
    alloc->Free(alloc, name);
  }
  return out;
}

TEST(DependencySmoke, OnnxRuntimeOpensBothTextModels) {
  OrtLib ort;
  ASSERT_NE(ort.handle, nullptr) << "dlopen(ORT_DYLIB_PATH) failed: " << dlerror();
  ASSERT_NE(ort.api, nullptr) << "the library does not serve C API version 29";
  const OrtApi* api = ort.api;
  OrtEnv* env = nullptr;
  ASSERT_EQ(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "smoke", &env), nullptr);
  OrtSessionOptions* opts = nullptr;
  ASSERT_EQ(api->CreateSessionOptions(&opts), nullptr);
  for (const char* model : {"det.onnx", "rec.onnx"}) {
    OrtSession* session = nullptr;
    OrtStatus* st = api->CreateSession(env, (kPpocr + "/" + model).c_str(), opts, &session);
    // The message is built only when the assertion fails, so GetErrorMessage is not called on the
    // null status of a success.
    ASSERT_EQ(st, nullptr) << model << ": " << api->GetErrorMessage(st);
    // Comparing whole vectors checks the count as well as the name: exactly one input, and below
    // exactly one output.
    EXPECT_EQ(names(api, session, true), std::vector<std::string>{"x"}) << model;
    EXPECT_EQ(names(api, session, false), std::vector<std::string>{"fetch_name_0"}) << model;
    api->ReleaseSession(session);
  }
  api->ReleaseSessionOptions(opts);
  api->ReleaseEnv(env);
}

TEST(DependencySmoke, LlamaBackendListsDevices) {
  llama_backend_init();
  size_t n = ggml_backend_dev_count();
  ASSERT_GE(n, 1u);
  bool cpu = false;
  for (size_t i = 0; i < n; ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    ASSERT_NE(dev, nullptr);
    if (ggml_backend_dev_type(dev) == GGML_BACKEND_DEVICE_TYPE_CPU) cpu = true;
  }
  // Other devices may be listed beside it; one CPU device is enough.
  EXPECT_TRUE(cpu);
  llama_backend_free();
}

TEST(DependencySmoke, OpenCvDecodesJpegAndPng) {
  cv::Mat img(40, 60, CV_8UC3, cv::Scalar(10, 120, 240));
  cv::rectangle(img, {5, 5}, {30, 30}, cv::Scalar(255, 255, 255), cv::FILLED);
  for (const char* ext : {".jpg", ".png"}) {
    std::vector<uchar> buf;
    ASSERT_TRUE(cv::imencode(ext, img, buf));
    cv::Mat back = cv::imdecode(buf, cv::IMREAD_COLOR);
    ASSERT_FALSE(back.empty()) << ext;
    EXPECT_EQ(back.size(), img.size());
    cv::Mat diff;
    // reshape(1) below lays the three channels out as one, 40 x 180 values, so that mean()[0]
    // covers blue, green and red rather than blue alone.
    cv::absdiff(back, img, diff);
    // PNG is lossless; JPEG only close on average.
    const double mean_diff = cv::mean(diff.reshape(1))[0];
    EXPECT_LE(mean_diff, std::string(ext) == ".png" ? 0.0 : 4.0) << ext;
  }
}

}  // namespace
