/*
 * Takes a project's pending images through preparation and recognition, merges the resulting rows
 * into the project and closes the run with a report. run_project_batch fills one shared RunContext
 * and spawns an ImageTask per image. A task prepares its image in a preprocessing slot or the
 * large-image slot, then asks for a recognition slot, and for a second one when the row is
 * escalated. Whatever the outcome, the task ends in finish, and the last image to finish closes
 * the run.
 */
#include "processing/batch.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "prefs/prefs.hpp"
#include "processing/recognition.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"
#include "qjv/project.hpp"

namespace qjv {

namespace {

using Clock = std::chrono::steady_clock;

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Removes a working copy; a copy that is already gone is fine.
void remove_copy(const std::filesystem::path& path, const char* what) {
  // The error_code overload reports instead of throwing, so a copy that cannot be deleted is
  // logged and the image's outcome stands.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log_line(fmt::format("failed to remove {} {}: {}", what, path.string(), ec.message()));
  }
}

bool write_plain(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes before the state is tested, so a write that fails only at
  // the flush still returns false.
  out.close();
  return static_cast<bool>(out);
}

// State shared by the tasks of one run, which work on several threads. The job is set before the
// first task is spawned and only read afterwards.
struct RunContext {
  ProcessingJob job;
  // Every image of every run is prepared with the same settings: the configuration's defaults.
  const PreprocessConfig config;
  BatchCounters counters;
  std::shared_ptr<TaskSlots> preprocess_slots;
  std::shared_ptr<TaskSlots> recognition_slots;
  // Created with one slot, so images above the size limit are decoded and prepared one at a time.
  std::shared_ptr<TaskSlots> large_image_slot;
  // Serialises this run's writes with every other writer of the project's data.csv.
  // Rows whose write failed; they go out with the next write. Guarded by the project's write lock.
  std::vector<ResultRow> unwritten;
  // Images that have not finished yet; reaching zero closes the run.
  std::atomic<std::size_t> remaining{0};
  Clock::time_point started = Clock::now();

  const AppHandle& app() const { return *job.app; }
  void image_done();
  void close();
};

// One image's way through the run, written as a chain of callbacks. Each callback captures a
// shared_ptr to the task, which is what keeps it alive between steps. The steps follow one
// another, so output_ needs no lock.
class ImageTask : public std::enable_shared_from_this<ImageTask> {
 public:
  ImageTask(std::shared_ptr<RunContext> ctx, std::filesystem::path image)
      : ctx_(std::move(ctx)), image_(std::move(image)) {}

  void start() {
    auto self = shared_from_this();
    ctx_->preprocess_slots->acquire(
        [self](Slot slot) { self->guarded([&] { self->preprocess(std::move(slot)); }); });
  }

 private:
  // An exception that escaped a step would skip finish, so `remaining` would not reach zero and
  // the run would stay open. Here it becomes a failed image instead.
  template <typename F>
  void guarded(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      died(e.what());
    } catch (...) {
      died("unknown exception");
    }
  }

  // `large_admitted`: the task holds the large-image slot rather than a preprocessing slot.
  void preprocess(Slot slot, bool large_admitted = false) {
    try {
      auto stored = read_stored_image(image_, ctx_->job.store->key());
      // The comparison is strict: an image of exactly large_image_pixels stays in its
      // preprocessing slot. large_admitted stops the second pass from queueing for the large slot
      // again.
      if (stored && !large_admitted && stored->pixels > ctx_->job.options.large_image_pixels) {
        // It waits for the large-image slot without its bytes and without a preprocessing slot,
        // so smaller images go on meanwhile; it reads the file again once admitted.
        stored.reset();
        slot.release();
        auto self = shared_from_this();
        ctx_->large_image_slot->acquire([self](Slot large) {
          self->guarded([&] { self->preprocess(std::move(large), true); });
        });
        return;
      }
      output_ = stored ? prepare_stored_image(image_, stored->bytes, ctx_->config) : std::nullopt;
    } catch (const std::exception& e) {
      log_line(fmt::format("preprocess task failed for {}: {}", image_.string(), e.what()));
      // prepare_stored_image removes this copy itself when it returns nullopt, but an exception
      // can leave it behind.
      remove_copy(temporary_copy_path(image_), "temp image");
      output_.reset();
    }
    // Given back before recognition is requested, so another image can be prepared while this one
    // waits for an engine. From here on the task holds only paths and the class result, not the
    // image.
    slot.release();
    // Reported whether or not the preparation succeeded; a failed image then ends without
    // recognition.
    count_preprocessed(ctx_->app(), ctx_->job.project_id, ctx_->counters);
    if (!output_) {
      ++ctx_->counters.failed;
      finish();
      return;
    }
    auto self = shared_from_this();
    recognize_in_slot(
        request(ctx_->job.primary), ctx_->recognition_slots,
        [self](RecognitionOutcome outcome) {
          self->guarded([&] { self->after_primary(std::move(outcome)); });
        },
        [self](std::string why) { self->died(why); });
  }

  // Needs output_ to be set. Both engines are given the same two files, so the temporary copy has
  // to stay until conclude.
  RecognitionRequest request(std::shared_ptr<RecognitionEngine> engine) const {
    return RecognitionRequest{std::move(engine),
                              output_->prepared_path.string(),
                              output_->temporary_path.string(),
                              output_->document_class,
                              output_->class_score,
                              image_,
                              ctx_->job.read_name_crop};
  }

  // Escalates only a row that wants a second opinion, and only when the job has an escalation
  // engine. A failed or skipped first outcome is concluded as it is.
  void after_primary(RecognitionOutcome outcome) {
    auto* row = std::get_if<ResultRow>(&outcome);
    if (!ctx_->job.escalation || !row || !wants_second_opinion(*row)) {
      conclude(std::move(outcome));
      return;
    }
    log_line(fmt::format("cascade: escalating {} to VLM for a second opinion", image_.string()));
    auto self = shared_from_this();
    // std::function needs a copyable callable; the shared_ptr lets the callback be copied without
    // copying the outcome, and still lets it move the outcome out.
    auto primary = std::make_shared<RecognitionOutcome>(std::move(outcome));
    recognize_in_slot(
        request(ctx_->job.escalation), ctx_->recognition_slots,
        [self, primary](RecognitionOutcome second) {
          self->guarded([&] {
            // A row from the second engine replaces the first one whole, with no merging of
            // fields. If the second outcome is failed or skipped, the first row is kept.
            self->conclude(std::holds_alternative<ResultRow>(second) ? std::move(second)
                                                                     : std::move(*primary));
          });
        },
        [self](std::string why) { self->died(why); });
  }

  // Recognition is over here, so the temporary copy can go. Failed and skipped outcomes store no
  // row, so the image stays unrecorded and pending_images can list it again.
  void conclude(RecognitionOutcome outcome) {
    remove_copy(output_->temporary_path, "temp file");
    auto& counters = ctx_->counters;
    if (auto* failed = std::get_if<OutcomeFailed>(&outcome)) {
      log_line(fmt::format("recognition failed for {}: {}", image_.string(), failed->message));
      ++counters.failed;
    } else if (std::holds_alternative<OutcomeSkipped>(outcome)) {
      ++counters.skipped;
    } else {
      auto& row = std::get<ResultRow>(outcome);
      // Tested first, because store takes the row by move.
      if (needs_review(row)) ++counters.needs_review;
      store(std::move(row));
    }
    finish();
  }

  // Merges into the rows as stored now, under the project's write lock, so an edit or a delete
  // made by a command during the run is kept.
  void store(ResultRow row) {
    const auto& job = ctx_->job;
    // Held to the end of the method, so reading, merging and writing form one step for other
    // holders of the lock.
    auto project = job.store->lock(job.project_id);
    auto rows = project.read_rows();
    // Queued before the write, so a failed write loses nothing at once: if A's write fails, B's
    // store merges A and then B, and one successful write clears both.
    ctx_->unwritten.push_back(std::move(row));
    for (const auto& pending : ctx_->unwritten)
      merge_row(rows, pending);
    auto written = project.write_rows(rows);
    if (!written) {
      log_line(
          fmt::format("project write failed for {}: {}", image_.string(), written.error().message));
      ++ctx_->counters.failed;
      return;
    }
    ctx_->unwritten.clear();
  }

  // The test of finished_ keeps an image that has already ended from being counted as failed too.
  void died(const std::string& why) {
    if (finished_.load()) return;
    log_line(fmt::format("processing task failed: {}", why));
    if (output_) remove_copy(output_->temporary_path, "temp file");
    ++ctx_->counters.failed;
    finish();
  }

  // The exchange lets one call through, so an image lowers `remaining` once. Callers raise their
  // counter first, so the progress sent here includes this image.
  void finish() {
    if (finished_.exchange(true)) return;
    update_progress(ctx_->app(), ctx_->job.project_id, ctx_->counters);
    ctx_->image_done();
  }

  std::shared_ptr<RunContext> ctx_;
  std::filesystem::path image_;
  std::optional<PreprocessOutput> output_;
  std::atomic<bool> finished_{false};
};

// The atomic decrement yields the new value, so with three images the tasks see 2, 1 and 0, and a
// single one closes the run.
void RunContext::image_done() {
  if (--remaining == 0) close();
}

// Runs on the last task's thread, or on the caller's for an empty run. The tasks raise their
// counters before they lower `remaining`, so the totals are final here.
void RunContext::close() {
  const auto& a = app();
  const auto& id = job.project_id;
  RunReport report;
  report.project_id = id;
  report.summary.total = job.total;
  report.summary.skipped = counters.skipped.load();
  report.summary.failed = counters.failed.load();
  report.summary.needs_review = counters.needs_review.load();
  report.summary.recognized =
      recognized_count(counters.processed.load(), report.summary.skipped, report.summary.failed);
  report.preprocessing = preprocess_slots->stats();
  report.recognition = recognition_slots->stats();
  report.large_images = large_image_slot->stats();
  report.wall = Clock::now() - started;

  // Without a state, the status, the notification and on_batch_finished are skipped, but
  // on_finished still gets its report.
  if (auto state = a.registry.get()) {
    state->project_status.with([&](auto& map) {
      // Uses find rather than indexing, so a project no longer in the map is not added back.
      if (auto it = map.find(id); it != map.end()) it->second.status = "done";
    });
    // A missing file counts as on, so notifications are sent unless the file says "0".
    if (read_pref_flag(state->data_file(pref_file_name(kPrefNotificationsEnabled)))) {
      a.shell.notify(kCompletionTitle, completion_body(report.summary));
    }
    if (state->on_batch_finished) state->on_batch_finished(a, id, report.summary, job.options);
  }
  if (job.options.on_finished) job.options.on_finished(report);
}

}  // namespace

// Examples: 3 processors give 1, raised to 2; 6 give 3; 16 give 8, lowered to 4. The sign is
// tested before the cast, since a negative half would turn into a huge unsigned number and come
// out as 4.
std::size_t preprocessing_slot_count(long online_processors) {
  if (online_processors <= 0) return 2;
  const auto half = static_cast<std::size_t>(online_processors / 2);
  return half < 2 ? 2 : (half > 4 ? 4 : half);
}

// "scan.png" becomes "scan.tmp.jpg". is_working_copy recognises this suffix and that of the
// prepared copy, so a change here must be made there too, or the copies would be listed as images.
std::filesystem::path temporary_copy_path(const std::filesystem::path& image) {
  return std::filesystem::path(image).replace_extension("tmp.jpg");
}

std::filesystem::path prepared_copy_path(const std::filesystem::path& image) {
  return std::filesystem::path(image).replace_extension("pp.jpg");
}

std::optional<StoredImage> read_stored_image(const std::filesystem::path& image,
                                             const ScrambleKey& key) {
  auto bytes = read_encrypted(image, key);
  if (!bytes) return std::nullopt;
  // Refused from the header, before a decoder allocates what it claims: a stored file that is
  // not an image, or one of more pixels than a run can hold.
  auto info = check_image_bytes(bytes.value());
  if (!info) {
    log_line(fmt::format("image refused for {}: {}", image.string(), info.error().reason));
    return std::nullopt;
  }
  // The cast comes before the multiplication so the product is taken in 64 bits: 70000 by 70000 is
  // 4,900,000,000, more than 32 bits hold.
  return StoredImage{std::move(bytes).value(),
                     static_cast<std::uint64_t>(info->width) * info->height};
}

// The temporary copy is written first and removed on each later nullopt. On success both files
// stay and the caller owns their removal; in a run, conclude deletes the temporary one.
std::optional<PreprocessOutput> prepare_stored_image(const std::filesystem::path& image,
                                                     const std::string& data,
                                                     const PreprocessConfig& config) {
  PreprocessOutput out;
  out.temporary_path = temporary_copy_path(image);
  out.prepared_path = prepared_copy_path(image);
  if (!write_plain(out.temporary_path, data)) {
    remove_copy(out.temporary_path, "temp image");
    return std::nullopt;
  }
  auto decoded = decode_image(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (!decoded) {
    remove_copy(out.temporary_path, "temp image");
    return std::nullopt;
  }
  auto prepared = preprocess_document(decoded.value(), config);
  if (!write_jpeg(out.prepared_path, prepared.image, config.jpeg_quality)) {
    remove_copy(out.temporary_path, "temp image");
    return std::nullopt;
  }
  out.class_score = prepared.class_score;
  out.document_class = prepared.document_class;
  return out;
}

// Does both halves in one call. A run calls them separately, because it looks at the pixel count
// in between to choose the slot.
std::optional<PreprocessOutput> preprocess_blocking(const std::filesystem::path& image,
                                                    const PreprocessConfig& config,
                                                    const ScrambleKey& key) {
  auto stored = read_stored_image(image, key);
  if (!stored) return std::nullopt;
  return prepare_stored_image(image, stored->bytes, config);
}

// The job carries a plain pointer to the AppHandle, which the tasks use after this function has
// returned, so the handle must outlive the run.
void run_project_batch(ProcessingJob job) {
  const AppHandle& app = *job.app;
  auto ctx = std::make_shared<RunContext>();
  ctx->preprocess_slots =
      TaskSlots::create(app.runtime, preprocessing_slot_count(sysconf(_SC_NPROCESSORS_ONLN)));
  ctx->recognition_slots = TaskSlots::create(app.runtime, job.recognition_slot_count);
  ctx->large_image_slot = TaskSlots::create(app.runtime, 1);
  // Moved only now, because the slot count above is still read from `job`. `app` stays valid, as
  // it refers to the handle and not to the job.
  ctx->job = std::move(job);
  const auto& pending = ctx->job.pending;
  if (pending.empty()) {
    ctx->close();
    return;
  }
  // Set before the first spawn: a task finishing earlier would take the unsigned count below zero,
  // and it would wrap round.
  ctx->remaining = pending.size();
  // Every image gets its task now; the slots decide how many work at a time.
  for (const auto& image : pending) {
    app.runtime.spawn([ctx, image] { std::make_shared<ImageTask>(ctx, image)->start(); });
  }
}

}  // namespace qjv
