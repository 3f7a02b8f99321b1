/*
 * Checks how picked photos get into a project's images folder, and how they are read back and
 * deleted, by running the store on real files in a scratch folder. StoreFixture lays out one
 * project and a folder of picks; the tests upload from there or plant files directly, then look at
 * the disk: stored names, decrypted contents and the .hashes list of SHA-256 values. Images are
 * stored scrambled, so planting or reading one needs the same kKey that the store was given.
 * Uploads choose their own names, so the tests find an image again by its decrypted content.
 */
#include "project/image_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "core/project/store_test_support.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "project/project_store.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::FileSizeLimit;
using testing_support::image_bytes;
using testing_support::listing;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

const ScrambleKey& kKey = DEFAULT_SCRAMBLE_KEY;

// Builds a new ProjectStore for each call, so a second upload in a test doesn't recognise
// duplicates through the same object's memory, only through what the first one left behind.
Result<UploadResult> upload_files(const fs::path& projects, std::string_view id,
                                  const std::vector<std::string>& paths, const ScrambleKey& key) {
  return ProjectStore(projects, key).upload_files(id, paths);
}

// A projects folder with one project "p" and a folder of picked files.
struct StoreFixture {
  ScratchDir dir;
  // dir must stay declared above projects and picked: members are initialised in declaration
  // order, and both paths are built from dir.path().
  const fs::path projects = dir.path() / "projects";
  const fs::path picked = dir.path() / "picked";
  const std::string id = "p";
  // The project folder is made but its images folder is not. The refusal test relies on this when
  // it expects "p" to be empty, and tests that plant images themselves create the folder first.
  StoreFixture() {
    fs::create_directories(projects / id);
    fs::create_directories(picked);
  }
  std::string pick(const std::string& name, const std::string& bytes) {
    spit(picked / name, bytes);
    return (picked / name).string();
  }
  fs::path images() const { return images_dir(projects, id); }
  // Stored images only (no .hashes, no working copies).
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    for (auto& n : listing(images())) {
      // Only .hashes is dropped here; whatever else listing returns stays in, so a leftover
      // temporary file or working copy breaks the counts and names the tests compare.
      if (n != ".hashes") out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> hashes() const {
    // A .hashes that can't be read comes back as an empty list, not as a failure, so a test that
    // expects certain hashes still fails on it.
    return read_hash_lines(images() / ".hashes").value_or(std::vector<std::string>{});
  }
};

// Progress after every file, refused ones too; between two files the project's lock is free, so a
// save from another thread waits for one image at most (were it held, this lock would never come).
TEST(UploadFiles, TellsProgressAndLeavesTheProjectFreeBetweenFiles) {
  StoreFixture f;
  ProjectStore store(f.projects, kKey);
  const std::string a = f.pick("a.jpg", image_bytes("photo-a"));
  const std::string b = f.pick("b.jpg", image_bytes("photo-b"));
  std::vector<std::pair<std::size_t, std::size_t>> told;
  std::vector<std::size_t> hashes_seen;
  auto r = store.upload_files(f.id, {a, (f.picked / "missing.jpg").string(), b},
                              [&](std::size_t done, std::size_t total) {
                                told.emplace_back(done, total);
                                // The lock is a temporary that ends with this statement, so the
                                // upload can take the project again for the next file. Keeping it
                                // in a longer-lived variable would change what is tested.
                                hashes_seen.push_back(store.lock(f.id).read_hashes()->size());
                              });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->uploaded, 2u);
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
  // One hash after a.jpg, still one after the missing file, two after b.jpg: an image's hash is
  // already on record when its progress is told, and a refused file adds none.
  EXPECT_EQ(hashes_seen, (std::vector<std::size_t>{1, 1, 2}));
}

// The extension is what follows the last dot of the last path component, with its case kept. A dot
// that merely starts the name doesn't count, so ".png" gives jpg while "..png" gives png. A dot in
// a folder name is ignored, a trailing dot gives an empty extension, and the byte 0xff, which
// valid UTF-8 never contains, falls back to jpg.
TEST(ImageNames, ExtensionsAndWorkingCopies) {
  struct Case {
    std::string path;
    std::string ext;
  };
  const std::vector<Case> cases = {
      {"/home/u/IMG_0001.JPG", "JPG"}, {"/home/u/scan", "jpg"},     {"/home/u/.png", "jpg"},
      {"/home/u/..png", "png"},        {"/home/u/a.tar.gz", "gz"},  {"/home/u/ends.", ""},
      {"/home/u/dir.d/noext", "jpg"},  {"/home/u/bad.\xff", "jpg"}, {"/home/u/", "jpg"},
      {"photo.webp", "webp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload_extension(c.path), c.ext) << c.path;

  // A working copy swaps the stored extension for its own suffix, whatever the case. A name
  // without an extension just gains the suffix, and one ending in a dot doesn't end up with two.
  EXPECT_EQ(image_artifact_name("a1b2c3d4.png", "pp.jpg"), "a1b2c3d4.pp.jpg");
  EXPECT_EQ(image_artifact_name("a1b2c3d4.JPG", "tmp.jpg"), "a1b2c3d4.tmp.jpg");
  EXPECT_EQ(image_artifact_name("a1b2c3d4", "pp.jpg"), "a1b2c3d4.pp.jpg");
  EXPECT_EQ(image_artifact_name("a1b2c3d4.", "pp.jpg"), "a1b2c3d4.pp.jpg");
}

TEST(ImageDataUrl, StandardPaddedBase64) {
  EXPECT_EQ(image_data_url("", "png"), "data:image/png;base64,");
  // Five bytes fill one group of three and leave two over, hence eight characters with one "=" at
  // the end.
  EXPECT_EQ(image_data_url("hello", "jpg"), "data:image/jpg;base64,aGVsbG8=");
  // These two bytes split into the six-bit values 62, 63 and 60, which are "+", "/" and "8". The
  // URL-safe alphabet would give "-" and "_" for the first two, so this pins the standard one.
  EXPECT_EQ(image_data_url("\xfb\xff", "jpg"), "data:image/jpg;base64,+/8=");
}

TEST(UploadFiles, StoresScrambledNamedImagesAndSkipsDuplicates) {
  StoreFixture f;
  const std::string a = f.pick("IMG_0001.JPG", image_bytes("photo-a"));
  const std::string b = f.pick("scan", image_bytes("photo-b"));
  const std::string c = f.pick(".png", image_bytes("photo-c"));
  // The second a is a duplicate within the same call, so the hash of a file stored moments earlier
  // must already count.
  auto r = upload_files(f.projects, f.id, {a, b, a, c}, kKey);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->uploaded, 3u);
  EXPECT_EQ(r->skipped, 1u);

  const auto names = f.stored();
  ASSERT_EQ(names.size(), 3u);
  std::map<std::string, std::string> by_content;
  for (const auto& n : names) {
    EXPECT_TRUE(std::regex_match(n, std::regex("[0-9a-f]{8}\\.(JPG|jpg)"))) << n;
    EXPECT_NE(slurp(f.images() / n).rfind("\x89PNG", 0), 0u) << "stored scrambled";
    // Maps decrypted content to stored name, so the extension each pick received can be checked
    // without knowing its eight hex digits.
    by_content[*read_encrypted(f.images() / n, kKey)] = n;
  }
  EXPECT_EQ(by_content[image_bytes("photo-a")].substr(8), ".JPG");
  EXPECT_EQ(by_content[image_bytes("photo-b")].substr(8), ".jpg");
  EXPECT_EQ(by_content[image_bytes("photo-c")].substr(8), ".jpg");
  auto hashes = f.hashes();
  // Both lists are sorted because the test is about which hashes are recorded, not about their
  // order in the file.
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::string> want = {sha256_hex(image_bytes("photo-a")),
                                   sha256_hex(image_bytes("photo-b")),
                                   sha256_hex(image_bytes("photo-c"))};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(hashes, want);

  // Again later: nothing stored and .hashes untouched.
  const std::string before = slurp(f.images() / ".hashes");
  // Equal bytes alone would not show a rewrite with the same content; the modification time does.
  const auto mtime = fs::last_write_time(f.images() / ".hashes");
  auto again = upload_files(f.projects, f.id, {b}, kKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->uploaded, 0u);
  EXPECT_EQ(again->skipped, 1u);
  EXPECT_EQ(slurp(f.images() / ".hashes"), before);
  EXPECT_EQ(fs::last_write_time(f.images() / ".hashes"), mtime);
}

// What an operator may pick by mistake is refused, each file with its reason, and nothing of it
// is stored; the good image among them is.
TEST(UploadFiles, RefusesWhatIsNotADecodableImageWithItsReason) {
  StoreFixture f;
  std::string bomb = image_bytes("bomb");  // a header claiming 30000 x 30000 pixels
  // In a PNG the width starts at byte 16 and the height at byte 20, each four bytes with the
  // highest first. 30000 is 0x7530, so each becomes 00 00 75 30. The file itself stays small; only
  // the claimed size is huge.
  for (int at : {16, 20}) {
    bomb[at] = 0;
    bomb[at + 1] = 0;
    bomb[at + 2] = static_cast<char>(30000 >> 8);
    bomb[at + 3] = static_cast<char>(30000 & 0xFF);
  }
  const std::string fifo = (f.picked / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> picked = {
      {(f.picked / "missing.jpg").string(), "無法讀取檔案（No such file or directory）"},
      {f.pick("notes.png", "name,number\nCHEN,1\n"), "不是可辨識的圖片檔"},
      {f.pick("notes", "plain text"), "不是可辨識的圖片檔"},
      {f.pick("empty.jpg", ""), "檔案是空的（0 位元組）"},
      {f.pick("good.jpg", image_bytes("good")), ""},
      {f.pick("bomb.png", bomb), "圖片過大：30000 × 30000 像素"},
      {f.picked.string(), "不是一般檔案（如管道、裝置或資料夾）"},
      // Nothing ever writes into it: opened, it would hold the upload for good.
      {fifo, "不是一般檔案（如管道、裝置或資料夾）"},
      {"/dev/null", "不是一般檔案（如管道、裝置或資料夾）"},
      {f.pick("real.jpg", image_bytes("x")) + std::string("\0.png", 5), "檔案路徑無效"},
  };
  std::vector<std::string> paths;
  for (const auto& p : picked)
    paths.push_back(p.first);
  auto r = upload_files(f.projects, f.id, paths, kKey);
  // Refused files don't make the whole call fail: the result is still a success and lists them
  // with their reasons.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->uploaded, 1u);
  EXPECT_EQ(r->skipped, 0u);
  ASSERT_EQ(r->refused.size(), picked.size() - 1);
  // k counts refusals only and moves past the good image, whose reason is empty, so the refused
  // files must be reported in the order they were picked. Reasons are compared as prefixes, which
  // lets the store add detail after the expected text.
  size_t k = 0;
  for (const auto& [path, reason] : picked) {
    if (reason.empty()) continue;
    EXPECT_EQ(r->refused[k].path, path);
    EXPECT_EQ(r->refused[k].reason.rfind(reason, 0), 0u) << r->refused[k].reason;
    ++k;
  }
  EXPECT_EQ(f.stored().size(), 1u);
  EXPECT_EQ(f.hashes(), std::vector<std::string>{sha256_hex(image_bytes("good"))});
}

TEST(UploadFiles, RefusesBadIdsAndMissingProjectsAndChangesNothing) {
  StoreFixture f;
  const std::string a = f.pick("a.jpg", image_bytes("photo"));
  // The explicit length keeps the NUL byte in the last id; built from a plain literal it would be
  // just "p", a valid project.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../p", "p/images", "a\\b", std::string("p\0", 2)}) {
    auto r = upload_files(f.projects, bad, {a}, kKey);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid project ID");
  }
  auto missing = upload_files(f.projects, "nope", {a}, kKey);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Project not found");
  EXPECT_EQ(listing(f.projects), std::vector<std::string>{"p"});
  // Not even an empty images folder may appear, since the calls above all failed before any image
  // was stored.
  EXPECT_TRUE(listing(f.projects / "p").empty());

  // images cannot be created: a file stands in its place.
  spit(f.images(), "not a folder");
  auto blocked = upload_files(f.projects, f.id, {a}, kKey);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
}

TEST(UploadFiles, FailedStoreIsNotRecordedAndCanBeRetried) {
  StoreFixture f;
  const std::string small = f.pick("small.jpg", image_bytes(std::string(100, 's')));
  const std::string big = f.pick("big.jpg", image_bytes(std::string(50000, 'b')));
  // Declared outside the block so that the result outlives the file size limit, which covers the
  // first upload but must be gone before the retry.
  Result<UploadResult> r = UploadResult{};
  ::testing::internal::CaptureStderr();
  {
    FileSizeLimit limit(10000);
    r = upload_files(f.projects, f.id, {big, small}, kKey);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->uploaded, 1u);
  EXPECT_EQ(r->skipped, 0u);
  ASSERT_EQ(r->refused.size(), 1u);
  EXPECT_EQ(r->refused[0].reason, "無法存入專案資料夾");
  // Only the start of the message is compared, up to the images folder, because the name drawn for
  // the image isn't known here.
  EXPECT_EQ(err.rfind("write_encrypted failed for " + f.images().string() + "/", 0), 0u) << err;
  EXPECT_EQ(f.hashes(), std::vector<std::string>{sha256_hex(image_bytes(std::string(100, 's')))});
  EXPECT_EQ(f.stored().size(), 1u) << "no temporary file left behind";

  auto retry = upload_files(f.projects, f.id, {big, small}, kKey);
  ASSERT_TRUE(retry);
  // The big image is stored now and only the small one is skipped. Had the failed write left its
  // hash in .hashes, the big one would be taken for a duplicate and never stored.
  EXPECT_EQ(retry->uploaded, 1u);
  EXPECT_EQ(retry->skipped, 1u);
  EXPECT_EQ(f.hashes().size(), 2u);
}

// A drawn name is taken if an image or a working copy already uses it, whatever the extension.
// "aaaaaaaa" is a stored image; "bbbbbbbb" has only a working copy, which the new image would
// otherwise share and be shown with another photo's content. "cccccccc" is free. A fourth draw
// would make draws.at throw.
TEST(ImageImport, NameClashDrawsAgain) {
  StoreFixture f;
  fs::create_directories(f.images());
  ASSERT_TRUE(write_encrypted(f.images() / "aaaaaaaa.jpg", "old", kKey));
  spit(f.images() / "bbbbbbbb.pp.jpg", "copy of an image stored as bbbbbbbb.png");
  auto import = begin_image_import(f.images());
  ASSERT_TRUE(import);
  std::vector<std::string> draws = {"aaaaaaaa", "bbbbbbbb", "cccccccc"};
  size_t next = 0;
  import->draw_name = [&] { return draws.at(next++);
};
EXPECT_EQ(import_image(*import, "new", "jpg", kKey), ImportOutcome::Stored);
EXPECT_EQ(*read_encrypted(f.images() / "aaaaaaaa.jpg", kKey), "old");
EXPECT_EQ(*read_encrypted(f.images() / "cccccccc.jpg", kKey), "new");
}  // namespace

TEST(GetImageData, ServesStoredImageThenItsPreprocessedCopy) {
  StoreFixture f;
  fs::create_directories(f.images());
  ASSERT_TRUE(write_encrypted(f.images() / "a1b2c3d4.png", "PNGDATA", kKey));
  auto before = get_image_data(f.projects, f.id, "a1b2c3d4.png", kKey);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, image_data_url("PNGDATA", "png"));

  // The working copy is written as plain bytes, unlike the stored image, and must be served
  // without unscrambling. The data URL then takes its type from the copy, jpg, although a .png was
  // asked for.
  spit(f.images() / "a1b2c3d4.pp.jpg", "JPEGDATA");
  auto after = get_image_data(f.projects, f.id, "a1b2c3d4.png", kKey);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, image_data_url("JPEGDATA", "jpg"));

  ASSERT_TRUE(write_encrypted(f.images() / "noext", "X", kKey));
  EXPECT_EQ(*get_image_data(f.projects, f.id, "noext", kKey), image_data_url("X", "jpg"));

  auto missing = get_image_data(f.projects, f.id, "ffffffff.jpg", kKey);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::generic_category().message(ENOENT));

  // This file really exists where "../../secret.jpg" leads from the images folder, so a path that
  // got through would return its content instead of failing. The name with a NUL begins with a
  // stored image's name, so cutting it at the NUL would find that image.
  spit(f.projects / "secret.jpg", "outside");
  for (auto [pid, name] :
       std::vector<std::pair<std::string, std::string>>{{"p", "../../secret.jpg"},
                                                        {"p", "sub/a.png"},
                                                        {"..", "secret.jpg"},
                                                        {"p", ""},
                                                        {"", "a1b2c3d4.png"},
                                                        {"p", std::string("a1b2c3d4.png\0x", 14)},
                                                        {"p", ".."}}) {
    auto r = get_image_data(f.projects, pid, name, kKey);
    ASSERT_FALSE(r) << pid << " " << name;
    EXPECT_EQ(r.error(), "Invalid path");
  }
}

TEST(DeleteResult, RemovesRowImagesCopiesAndHashes) {
  StoreFixture f;
  const std::string a = f.pick("a.jpg", image_bytes("AAA"));
  const std::string b = f.pick("b.png", image_bytes("BBB"));
  const std::string c = f.pick("c.jpg", image_bytes("CCC"));
  ASSERT_TRUE(upload_files(f.projects, f.id, {a, b, c}, kKey));
  std::map<std::string, std::string> name_of;
  for (const auto& n : f.stored())
    name_of[*read_encrypted(f.images() / n, kKey)] = n;
  const std::string na = name_of[image_bytes("AAA")], nb = name_of[image_bytes("BBB")],
                    nc = name_of[image_bytes("CCC")];
  // The first image gets only a pp copy and the second only a tmp copy, so each lacks one of the
  // two. Deleting the row has to remove the copy that exists and stay quiet about the other.
  spit(f.images() / image_artifact_name(na, "pp.jpg"), "pp");
  spit(f.images() / image_artifact_name(nb, "tmp.jpg"), "tmp");
  spit(f.projects / "outside.jpg", "keep");
  ProjectStore store(f.projects, kKey);
  ASSERT_TRUE(store.lock(f.id).write_rows(
      {{{"row_id", "r1"}, {"source_files", na + "|" + nb + "|../outside.jpg"}},
       {{"row_id", "r2"}, {"source_files", nc}}}));

  // Unknown row: false, nothing touched.
  const auto files_before = listing(f.images());
  const std::string hashes_before = slurp(f.images() / ".hashes");
  EXPECT_FALSE(store.lock(f.id).delete_result("nope"));
  EXPECT_EQ(listing(f.images()), files_before);
  EXPECT_EQ(slurp(f.images() / ".hashes"), hashes_before);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store.lock(f.id).delete_result("r1"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "missing copies are not reported";
  // stored() would still list a leftover pp or tmp copy, so this one comparison covers the images
  // and their working copies. The image of row r2 has to survive.
  EXPECT_EQ(f.stored(), std::vector<std::string>{nc});
  EXPECT_EQ(f.hashes(), std::vector<std::string>{sha256_hex(image_bytes("CCC"))});
  EXPECT_EQ(slurp(f.projects / "outside.jpg"), "keep");
  const auto rows = store.read_rows(f.id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("row_id"), "r2");
}

}  // namespace qjv
}  // namespace qjv
