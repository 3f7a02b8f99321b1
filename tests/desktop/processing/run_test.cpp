// Whole runs with a scripted engine and the real preprocessing.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop/processing/run_fixture.hpp"
#include "processing/batch.hpp"
#include "processing/views.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

using testing::RunFixture;
using testing::ScriptedEngine;

// Sorted because the folder iterator gives no fixed order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool any_temporary_copy(const std::filesystem::path& dir) {
  for (const auto& name : names_in(dir)) {
    if (name.ends_with(".tmp.jpg")) return true;
  }
  return false;
}

// The answer depends only on the file stem, so a test picks an outcome by naming its image: ok1 to
// ok3 succeed, "skip" is not a target, "die" throws, and any other stem fails. The attempt number
// plays no part, so retries of a failing image fail again.
EngineOutcome mixed_script(const std::string& stem, std::optional<DocType>) {
  if (stem == "ok1") return testing::passport("300000001", "CHEN, MEI-LING", "1980/01/02", "F");
  if (stem == "ok2") return testing::permit("12345678", "LIN, TAI", "1975/03/04", "男");
  if (stem == "ok3") {
    auto r = testing::passport("300000003", "WANG, HUI", "1990/05/06", "M");
    // This flag makes ok3 the one row that counts as needing review.
    r.fields["doc_type_review"] = "1";
    return r;
  }
  if (stem == "skip") return fail(RecognitionError::not_target());
  if (stem == "die") throw std::runtime_error("engine crashed");
  return fail(RecognitionError::failed("unreadable text"));
}

TEST(Run, CountsSuccessesSkipsAndFailuresAndClosesTheRun) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.store_image(id, "ok1.jpg", testing::sample_image_bytes(".jpg", 1));
  fx.store_image(id, "ok2.png", testing::sample_image_bytes(".png", 2));
  fx.store_image(id, "ok3.jpeg", testing::sample_image_bytes(".jpg", 3));
  fx.store_image(id, "skip.jpg", testing::sample_image_bytes(".jpg", 4));
  fx.store_image(id, "fail.jpg", testing::sample_image_bytes(".jpg", 5));
  fx.store_image(id, "die.jpg", testing::sample_image_bytes(".jpg", 6));
  // Has an image extension, so it is listed as pending, but can't be decoded: it fails in
  // preprocessing and must not reach the engine.
  fx.store_image(id, "bad.jpg", "this is not an image");
  auto engine = std::make_shared<ScriptedEngine>(mixed_script);

  auto started = fx.start(id, engine);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value(), 7u);
  // The report marks the end of the run; the status, rows and files below are settled only after
  // it.
  const auto report = fx.waiter.next();

  const auto status = get_status(fx.state(), id);
  EXPECT_EQ(status.status, "done");
  EXPECT_EQ(status.total, 7u);
  // Images whose preparation failed are counted as well, so the progress figure reaches the total.
  EXPECT_EQ(status.preprocessed, 7u);
  EXPECT_EQ(status.processed, 7u);
  EXPECT_EQ(status.skipped, 1u);
  EXPECT_EQ(status.failed, 3u);  // fail, die, bad
  EXPECT_EQ(report.summary.recognized, 3u);
  EXPECT_EQ(report.summary.needs_review, 1u);

  // One engine call at a time; a failing image is tried three times, the undecodable never.
  EXPECT_EQ(engine->max_concurrent(), 1);
  int fail_calls = 0;
  for (const auto& [stem, type] : engine->log()) {
    EXPECT_NE(stem, "bad");
    // Adds 1 for a call on "fail" and 0 for any other.
    fail_calls += stem == "fail";
  }
  EXPECT_EQ(fail_calls, 3);
  // The engine is given the temporary copy, never the stored image.
  for (const auto& source : engine->sources())
    EXPECT_TRUE(source.ends_with(".tmp.jpg"));

  const auto notes = fx.app.shell.notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "辨識完成");
  // The first figure is the three recognized photos, not the seven of the run. Skipped ones aren't
  // mentioned.
  EXPECT_EQ(notes[0].body, "共 3 張，需複查 1 筆，3 張失敗");

  const auto rows = fx.rows(id);
  ASSERT_EQ(rows.size(), 3u);
  // Compared as a set, because the order in which the photos became rows isn't part of the check.
  std::set<std::string> sources;
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("row_id").size(), 8u);
    sources.insert(row.at("source_files"));
  }
  EXPECT_EQ(sources, (std::set<std::string>{"ok1.jpg", "ok2.png", "ok3.jpeg"}));

  // What was not read stays pending; no temporary copy is left; read images keep their copy.
  EXPECT_EQ(count_pending_images(fx.state(), id), 4u);
  const auto dir = fx.images(id);
  EXPECT_FALSE(any_temporary_copy(dir));
  // The skipped photo keeps its prepared copy too, since its preprocessing succeeded.
  for (const char* copy : {"ok1.pp.jpg", "ok2.pp.jpg", "ok3.pp.jpg", "skip.pp.jpg"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / copy)) << copy;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.pp.jpg"));
}

TEST(Run, NoFailureMeansNoFailureClauseAndNotificationsCanBeOff) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.store_image(id, "ok1.jpg", testing::sample_image_bytes(".jpg", 1));
  auto engine = std::make_shared<ScriptedEngine>(mixed_script);
  ASSERT_TRUE(fx.start(id, engine).ok());
  fx.waiter.next();
  ASSERT_EQ(fx.app.shell.notifications().size(), 1u);
  // With no failures the text ends after the review count, even when that count is 0.
  EXPECT_EQ(fx.app.shell.notifications()[0].body, "共 1 張，需複查 0 筆");

  // The spaces and line break around the 0 check that the setting is trimmed before it is
  // compared.
  std::ofstream(fx.state().data_file(".pref_notifications_enabled")) << " 0\n";
  fx.store_image(id, "ok2.jpg", testing::sample_image_bytes(".jpg", 2));
  ASSERT_TRUE(fx.start(id, engine).ok());
  fx.waiter.next();
  // The second run finished, as its report shows, yet the count still stands at the one from the
  // first.
  EXPECT_EQ(fx.app.shell.notifications().size(), 1u);
}

TEST(Run, ASecondStartWhileRunningIsRefusedAndADoneProjectStartsAfresh) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.store_image(id, "ok1.jpg", testing::sample_image_bytes(".jpg", 1));
  fx.store_image(id, "ok2.jpg", testing::sample_image_bytes(".jpg", 2));
  auto engine = std::make_shared<ScriptedEngine>(mixed_script);
  // While the engine is held its calls don't return, so the run can't end between the checks
  // below.
  engine->hold();
  ASSERT_TRUE(fx.start(id, engine).ok());
  // Waits until the run has really reached the engine; the refused start is then tested against
  // work in progress.
  ASSERT_TRUE(engine->wait_for_calls(1));

  auto again = fx.start(id, engine);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "此專案正在辨識中，請等待目前批次完成後再試");
  EXPECT_EQ(get_status(fx.state(), id).status, "processing");
  // The refused start must leave the entry of the running batch as it was.
  EXPECT_EQ(get_status(fx.state(), id).total, 2u);

  engine->release();
  fx.waiter.next();
  EXPECT_EQ(get_status(fx.state(), id).status, "done");

  // Nothing pending: total 0, the entry stays as the last run left it.
  auto none = fx.start(id, engine);
  // Having nothing to do is a success with 0 images, not an error. No run takes place, so there is
  // no report to wait for.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), 0u);
  EXPECT_EQ(get_status(fx.state(), id).processed, 2u);

  // New images: counters restart from 0 with the new total.
  fx.store_image(id, "ok3.jpg", testing::sample_image_bytes(".jpg", 3));
  engine->hold();
  ASSERT_TRUE(fx.start(id, engine).ok());
  // The engine counts its calls across runs: two from the first batch, so the third is the one for
  // ok3.
  ASSERT_TRUE(engine->wait_for_calls(3));
  const auto status = get_status(fx.state(), id);
  EXPECT_EQ(status.status, "processing");
  EXPECT_EQ(status.total, 1u);
  // The only image is still held in the engine; the 2 from the last run must be gone.
  EXPECT_EQ(status.processed, 0u);
  engine->release();
  // The run is allowed to finish before the engine and the fixture are destroyed.
  fx.waiter.next();
}

TEST(Run, AnUploadDuringARunLeadsToASecondRun) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.store_image(id, "ok1.jpg", testing::sample_image_bytes(".jpg", 1));
  auto engine = std::make_shared<ScriptedEngine>(mixed_script);
  engine->hold();
  ASSERT_TRUE(fx.start(id, engine).ok());
  ASSERT_TRUE(engine->wait_for_calls(1));

  // What the LAN import does when the project is busy.
  fx.store_image(id, "ok2.jpg", testing::sample_image_bytes(".jpg", 2));
  // The rerun mark is set while the status entry is still being accessed, so that the check for
  // "processing" and the mark belong together. If the run could close in between, the mark would
  // come too late for it.
  fx.state().project_status.with([&](auto& map) {
    ASSERT_EQ(map.at(id).status, "processing");
    fx.state().rerun_pending.with([&](auto& ids) { ids.insert(id); });
  });
  engine->release();

  const auto first = fx.waiter.next();
  // The first run keeps to the images it started with; ok2 isn't added to its total.
  EXPECT_EQ(first.summary.total, 1u);
  const auto second = fx.waiter.next();
  // ok1 is recorded by now, so the second run finds only ok2. The test never starts it: the
  // finished first run does.
  EXPECT_EQ(second.summary.total, 1u);
  EXPECT_EQ(second.summary.recognized, 1u);
  EXPECT_EQ(get_status(fx.state(), id).status, "done");
  EXPECT_EQ(fx.app.shell.notifications().size(), 2u);
  EXPECT_EQ(count_pending_images(fx.state(), id), 0u);
  // The mark has been used up; if it stayed, the project would be run again.
  EXPECT_TRUE(fx.state().rerun_pending.with([](auto& ids) { return ids.empty(); }));
}

// Images above the large-image threshold go through their own slot, one at a time; smaller ones
// never wait for it. The threshold is lowered so that the sample photos count as large.
TEST(Run, LargeImagesArePreparedOneAtATimeAndSmallOnesPassBesideThem) {
  RunFixture fx;
  const auto id = fx.create_project();
  const std::string large = testing::sample_image_bytes(".jpg", 1);  // 360 x 240
  cv::Mat small_photo;
  // Scales the photo to 240 x 160 = 38,400 pixels. The large ones have 360 x 240 = 86,400, so the
  // threshold of 50,000 set below falls between them.
  cv::resize(cv::imdecode(std::vector<uchar>(large.begin(), large.end()), cv::IMREAD_COLOR),
             small_photo, {240, 160});
  std::vector<uchar> small;
  cv::imencode(".jpg", small_photo, small);
  fx.store_image(id, "big1.jpg", large);
  fx.store_image(id, "big2.png", testing::sample_image_bytes(".png", 2));
  fx.store_image(id, "big3.jpg", testing::sample_image_bytes(".jpg", 3));
  for (const char* name : {"small1.jpg", "small2.jpg", "small3.jpg"}) {
    fx.store_image(id, name, std::string(small.begin(), small.end()));
  }
  auto engine = std::make_shared<ScriptedEngine>([](const std::string& stem, auto) {
    // Each photo needs its own passport number, or photos would be joined into one row: big1 gives
    // 300000101 and small1 gives 300000201.
    const std::string number =
        (stem[0] == 'b' ? "30000010" : "30000020") + stem.substr(stem.size() - 1);
    return testing::passport(number, "CHEN, MEI-LING", "1980/01/02", "F");
  });
  // The start goes through start_processing directly because RunFixture::start builds its own
  // options and would leave the threshold at its default.
  auto options = fx.options(engine);
  options.large_image_pixels = 50'000;
  ASSERT_TRUE(start_processing(fx.handle(), fx.state(), id, options).ok());
  const auto report = fx.waiter.next();

  EXPECT_EQ(report.summary.recognized, 6u);
  EXPECT_EQ(report.preprocessing.grants, 6u);  // every image is looked at in a common slot
  EXPECT_EQ(report.large_images.grants, 3u);   // only the large ones wait for their own
  EXPECT_EQ(count_pending_images(fx.state(), id), 0u);
  EXPECT_FALSE(any_temporary_copy(fx.images(id)));
}

TEST(Run, EditsAndDeletesMadeDuringARunSurviveIt) {
  RunFixture fx;
  const auto id = fx.create_project();
  // One row to be edited and one to be deleted, both in the table before the run begins. A run
  // that wrote back a table read at its start would undo the two changes.
  fx.write_rows(id,
                {{{"row_id", "aaaa0001"}, {"english_name", "KEEP, ME"}, {"chinese_name", "原名"}},
                 {{"row_id", "aaaa0002"}, {"english_name", "DROP, ME"}}});
  fx.store_image(id, "ok1.jpg", testing::sample_image_bytes(".jpg", 1));
  fx.store_image(id, "ok2.png", testing::sample_image_bytes(".png", 2));
  auto engine = std::make_shared<ScriptedEngine>(mixed_script);
  engine->hold();
  ASSERT_TRUE(fx.start(id, engine).ok());
  ASSERT_TRUE(engine->wait_for_calls(1));

  // The row commands, as they run while the run waits on the engine.
  {
    // The block ends the project lock before the engine is released; the run needs the table to
    // merge its results.
    auto project = fx.state().store->lock(id);
    ASSERT_TRUE(project.update_row("aaaa0001", {{"chinese_name", "改名"}}).value());
    ASSERT_TRUE(project.remove_row("aaaa0002").has_value());
  }
  engine->release();
  fx.waiter.next();

  const auto rows = fx.rows(id);
  // One of the two old rows is left, and ok1 and ok2 each add one. The kept row stays first, with
  // the edited name.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("row_id"), "aaaa0001");
  EXPECT_EQ(rows[0].at("chinese_name"), "改名");
  for (const auto& row : rows)
    EXPECT_NE(row.at("row_id"), "aaaa0002");
}

// The operator corrects a name and a second photo of the same passport (the same misreading) is
// read: the correction stands and the photo joins the row, whichever name was corrected.
TEST(Run, ASecondPhotoOfAPassportKeepsTheOperatorsCorrection) {
  // A new fixture for each field, so the second round starts with an empty project.
  for (const std::string field : {"chinese_name", "english_name"}) {
    RunFixture fx;
    const auto id = fx.create_project();
    auto engine = std::make_shared<ScriptedEngine>(
        [](const std::string&, std::optional<DocType>) -> EngineOutcome {
          // Both photos get this same answer, misread name included, so the engine repeats the old
          // value after the operator has changed it.
          auto r = testing::passport("300000001", "CHEN, MEI LNG", "1980/01/02", "F");
          r.fields["chinese_name"] = "陳美玲";
          return r;
        });
    fx.store_image(id, "first.jpg", testing::sample_image_bytes(".jpg", 1));
    ASSERT_TRUE(fx.start(id, engine).ok());
    fx.waiter.next();
    auto rows = fx.rows(id);
    ASSERT_EQ(rows.size(), 1u);
    // The correction differs from the engine's answer in either case: 玲 becomes 鈴, or "MEI LNG"
    // becomes "MEI LING".
    const std::string value = field == "chinese_name" ? "陳美鈴" : "CHEN, MEI LING";
    // Saves through the application's command and not through the store, so that whatever the
    // command notes about an edit is there for the next merge.
    auto saved = fx.app.invoke(
        "update_result",
        {{"projectId", id}, {"rowId", rows[0].at("row_id")}, {"updates", {{field, value}}}});
    ASSERT_TRUE(saved.reply.ok() && saved.reply.value() == true) << field;

    fx.store_image(id, "copy.jpg", testing::sample_image_bytes(".jpg", 2));
    ASSERT_TRUE(fx.start(id, engine).ok());
    fx.waiter.next();
    rows = fx.rows(id);
    // The passport number is unchanged, so the differing name must not turn the second photo into
    // a new person.
    ASSERT_EQ(rows.size(), 1u) << field << ": the photo made a second row";
    EXPECT_EQ(rows[0].at(field), value) << field;
    // The row has to list both photos; otherwise the second would remain pending.
    EXPECT_EQ(split_source_files(rows[0].at("source_files")).size(), 2u) << field;
  }
}

// A table emptied on disk (0 bytes) is not taken for an empty project: the run rebuilds it from
// the previous save before it merges, keeps the emptied file aside and tells the operator.
TEST(Run, NeverWritesOverADamagedTable) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.write_rows(id,
                {{{"row_id", "aaaa0001"}, {"english_name", "KEEP, ME"}, {"chinese_name", "原名"}},
                 {{"row_id", "aaaa0002"}, {"english_name", "ALSO, ME"}}});
  // Two separate saves, so there is a previous one that differs from the last: the state after
  // this update already holds 改名, which is what the check on the first row looks for.
  ASSERT_TRUE(
      fx.state().store->lock(id).update_row("aaaa0001", {{"chinese_name", "改名"}}).value());
  ASSERT_TRUE(
      fx.state().store->lock(id).update_row("aaaa0002", {{"chinese_name", "也改"}}).value());
  const auto folder = fx.state().store->project_dir(id);
  // Truncated in place and not deleted: a missing table and an empty file are different cases.
  std::filesystem::resize_file(folder / "data.csv", 0);
  fx.store_image(id, "ok1.jpg", testing::sample_image_bytes(".jpg", 1));

  ASSERT_TRUE(fx.start(id, std::make_shared<ScriptedEngine>(mixed_script)).ok());
  fx.waiter.next();

  const auto rows = fx.rows(id);
  // Two rows from the earlier save and one for the new photo. If the empty file had been read as
  // an empty table, only the last would be there.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("chinese_name"), "改名");
  EXPECT_EQ(rows[2].at("english_name"), "CHEN, MEI-LING");
  const auto messages = fx.app.shell.messages();
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 tests for a prefix: it returns 0 only if the message begins with this
  // text.
  EXPECT_EQ(messages[0].rfind("專案「" + id + "」的資料表是空的（0 位元組）。", 0), 0u)
      << messages[0];
  std::size_t set_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The same prefix test on file names; what follows "data.csv.damaged-" varies and isn't
    // checked.
    if (entry.path().filename().string().rfind("data.csv.damaged-", 0) != 0) continue;
    ++set_aside;
    EXPECT_EQ(entry.file_size(), 0u);
    // The message must name the file that was set aside, so the operator can find it.
    EXPECT_NE(messages[0].find(entry.path().filename().string()), std::string::npos);
  }
  EXPECT_EQ(set_aside, 1u);
}

// Covers four kinds of first reading against a second engine. "plain" is an ID card and "manual" a
// passport with a manual MRZ mark only; neither is asked again. "flagged" also has doc_type_review
// and "nomrz" has no mrz_validated value, and both go to the second engine.
TEST(Run, EscalatesOnlyDoubtfulRowsAndKeepsThePrimaryRowWhenTheSecondOpinionFails) {
  RunFixture fx;
  const auto id = fx.create_project();
  for (const char* name : {"plain.jpg", "manual.jpg", "flagged.jpg", "nomrz.jpg"}) {
    // The first letters differ, so their character codes serve as a separate seed for each photo.
    fx.store_image(id, name, testing::sample_image_bytes(".jpg", static_cast<int>(name[0])));
  }
  auto primary =
      std::make_shared<ScriptedEngine>([](const std::string& stem, std::optional<DocType>) {
        EngineResult r;
        r.doc_type = DocType::IdCard;
        r.fields = {{"chinese_name", stem}, {"id_number", "A123456789"}};
        if (stem == "manual") {
          r = testing::passport("300000010", "A, B", "1980/01/01", "F");
          r.fields["mrz_validated"] = "manual";
        } else if (stem == "flagged") {
          r = testing::passport("300000011", "C, D", "1981/01/01", "M");
          r.fields["mrz_validated"] = "manual";
          r.fields["doc_type_review"] = "1";
        } else if (stem == "nomrz") {
          r = testing::passport("300000012", "E, F", "1982/01/01", "F");
        }
        return EngineOutcome(r);
      });
  auto second = std::make_shared<ScriptedEngine>(
      [](const std::string& stem, std::optional<DocType>) -> EngineOutcome {
        // Declining must not cost the row that the first engine has already read.
        if (stem == "flagged") return fail(RecognitionError::not_target());
        // None of these values occur in the first engine's answers, so the number alone shows
        // which engine a row came from.
        return testing::passport("999999999", "LOCAL, MODEL", "1999/09/09", "M");
      });

  // The job is filled in by hand because the fixture's start takes only one engine, while this
  // test needs a primary and an escalation engine. The application is passed as a pointer into the
  // fixture, so the run must end before the fixture goes.
  ProcessingJob job;
  job.app = &fx.handle();
  job.store = fx.state().store;
  job.project_id = id;
  // These are the stored images themselves, the same list that a normal start would find pending.
  job.pending = {fx.images(id) / "plain.jpg", fx.images(id) / "manual.jpg",
                 fx.images(id) / "flagged.jpg", fx.images(id) / "nomrz.jpg"};
  // Set from the list before the job is moved away; job must not be read after that.
  job.total = job.pending.size();
  job.primary = primary;
  job.escalation = second;
  job.options.on_finished = fx.waiter.callback();
  run_project_batch(std::move(job));
  fx.waiter.next();

  // A set, so only which photos were asked about counts, not how often.
  std::set<std::string> asked;
  for (const auto& [stem, type] : second->log())
    asked.insert(stem);
  EXPECT_EQ(asked, (std::set<std::string>{"flagged", "nomrz"}));
  std::set<std::string> numbers;
  for (const auto& row : fx.rows(id))
    numbers.insert(row.at("passport_number"));
  // nomrz took the local model's row; flagged kept its own when the local model declined.
  EXPECT_TRUE(numbers.count("999999999"));
  EXPECT_TRUE(numbers.count("300000011"));
  // The second answer replaces the first reading of nomrz; it isn't added as another row beside
  // it.
  EXPECT_FALSE(numbers.count("300000012"));
}

}  // namespace
}  // namespace qjv
