/*
 * Implements the shared fixture: ready-made engine results, drawn sample images, the waiter for
 * finished runs, and a project in a test application. A test creates a project, stores images,
 * starts a run with its engine and calls waiter.next(). The start options join these parts: they
 * point at the fixture's environment, hand out the given engine and report to the waiter. Both
 * pointers make the fixture the owner that has to outlive its runs, which is why its destructor
 * ends the runtime first.
 */
#include "desktop/processing/run_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "project/encrypted_file.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"

namespace qjv::testing {

// Only the four arguments vary; the ID number and expiry date are the same for each passport, so
// tests that need separate people must pass different passport numbers.
EngineResult passport(std::string number, std::string english_name, std::string birth,
                      std::string sex) {
  EngineResult r;
  r.doc_type = DocType::Passport;
  r.fields = {{"passport_number", std::move(number)},
              {"english_name", std::move(english_name)},
              {"date_of_birth", std::move(birth)},
              {"sex", std::move(sex)},
              {"id_number", "A123456789"},
              {"passport_expiry_date", "2031/01/01"}};
  return r;
}

EngineResult permit(std::string number, std::string english_name, std::string birth,
                    std::string sex) {
  EngineResult r;
  r.doc_type = DocType::Taibaozheng;
  r.fields = {{"taibaozheng_number", std::move(number)},
              {"english_name", std::move(english_name)},
              {"date_of_birth", std::move(birth)},
              {"sex", std::move(sex)},
              {"chinese_name", "林泰"},
              {"taibaozheng_valid_until", "2030/01/01"}};
  return r;
}

std::string sample_image_bytes(const std::string& extension, int seed) {
  cv::Mat img(240, 360, CV_8UC3, cv::Scalar(200, 190, 180));
  cv::rectangle(img, {30, 30}, {330, 210}, cv::Scalar(240, 240, 240), cv::FILLED);
  for (int i = 0; i < 6; ++i) {
    // The seed shifts the right edges of the six text-like bars, so photos differ yet are the same
    // on each run. With seed 1 the first bar ends at x = 200 + 17 = 217 and the last at 200 + (17
    // + 115) % 100 = 232. No bar goes past x = 299 or y = 185, inside the light card.
    cv::rectangle(img, {50, 50 + i * 25}, {200 + (seed * 17 + i * 23) % 100, 60 + i * 25},
                  cv::Scalar(40, 40, 40), cv::FILLED);
  }
  std::vector<uchar> out;
  cv::imencode(extension, img, out);
  return std::string(out.begin(), out.end());
}

// The returned function keeps a pointer to this waiter, so it must not be called after the waiter
// is gone. The lock is released before the notify so that the woken thread can take it at once.
std::function<void(const RunReport&)> RunWaiter::callback() {
  return [this](const RunReport& report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(report);
    }
    arrived_.notify_all();
  };
}

RunReport RunWaiter::next(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also covers a report that came in before the call, and wakeups without one.
  if (!arrived_.wait_for(lock, limit, [this] { return !reports_.empty(); })) {
    ADD_FAILURE() << "no run finished within " << limit.count() << " s";
    // ADD_FAILURE doesn't end the test; the caller continues with a default report.
    return {};
  }
  // Oldest first, so consecutive calls give the reports in the order in which the runs ended.
  auto report = reports_.front();
  reports_.pop_front();
  return report;
}

RunFixture::RunFixture() {
  for (const char* name : {kDetModelFile, kRecModelFile, kDictionaryFile, kOrtLibraryFile}) {
    // The files only need to exist: the scripted loader in options() never opens them.
    std::ofstream(models.path() / name) << "placeholder";
  }
  env.text.ppocr_dir = models.path().string();
  env.resource_dir = models.path();
}

std::string RunFixture::create_project() {
  // Shared by all fixtures in the process, so ids don't repeat from one test to the next: the
  // first is 20250101_093000_p0.
  static std::atomic<int> counter{0};
  const std::string id = "20250101_093000_p" + std::to_string(counter++);
  std::filesystem::create_directories(images(id));
  write_rows(id, {});
  return id;
}

std::filesystem::path RunFixture::images(const std::string& id) const {
  return images_dir(app.state()->store->root(), id);
}

void RunFixture::store_image(const std::string& id, const std::string& name,
                             const std::string& bytes) {
  auto written = write_encrypted(images(id) / name, bytes, app.state()->store->key());
  // In a helper, ASSERT only leaves the helper: the failure is recorded, but the calling test goes
  // on.
  ASSERT_TRUE(written.ok());
}

std::vector<ResultRow> RunFixture::rows(const std::string& id) const {
  return app.state()->store->read_rows(id);
}

void RunFixture::write_rows(const std::string& id, const std::vector<ResultRow>& rows) {
  // The project lock is a temporary and is given up at the end of this statement, before the
  // result is checked.
  auto written = app.state()->store->lock(id).write_rows(rows);
  ASSERT_TRUE(written.ok());
}

StartOptions RunFixture::options(std::shared_ptr<RecognitionEngine> engine) {
  StartOptions o;
  o.env = &env;
  // Ignores the model folder and settings and returns the same engine on each load, so a test can
  // start several runs and read one continuous call log.
  o.load_text_engine = [engine](const std::filesystem::path&, const TextModelSettings&)
      -> Result<std::shared_ptr<RecognitionEngine>> { return engine; };
  o.on_finished = waiter.callback();
  return o;
}

Result<std::uint64_t> RunFixture::start(const std::string& id,
                                        std::shared_ptr<RecognitionEngine> engine) {
  return start_processing(handle(), state(), id, options(std::move(engine)));
}

}  // namespace qjv::testing
