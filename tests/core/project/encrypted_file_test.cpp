/*
 * Tests how scrambled files are keyed, written and read back. A key comes from a hex setting or
 * the built-in default, and each byte is XORed with the key entry at its position modulo 32.
 * Writing goes through a temporary file beside the target, which is then renamed over it. The
 * failure tests stop that sequence at the open, the write and the rename, and check that earlier
 * content survives and that the folder holds no leftovers. Each test that touches files works in
 * its own ScratchDir.
 */
#include "project/encrypted_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/project/store_test_support.hpp"
#include "project/scramble.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::FileSizeLimit;
using testing_support::listing;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

// Entries run from 0xA0 to 0xBF and are all different, so using the wrong entry for a byte shows
// up in the result.
ScrambleKey counting_key() {
  ScrambleKey k{};
  for (size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}

TEST(ScrambleKeySetting, ParsesOnlySixtyFourHexDigits) {
  const std::string good(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  // Exactly 64 hex digits in either case are accepted. The text with a leading space is 64
  // characters long too, so it is the space that is refused: nothing is trimmed.
  const std::vector<Case> cases = {
      {good, true},
      {std::string(64, 'F'), true},
      {"00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {std::string(63, 'a') + "g", false},
      {std::string(1, ' ').append(63, 'a'), false},
      {std::string(62, 'a') + "\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_scramble_key(c.text).ok(), c.ok) << c.text;

  auto key = parse_scramble_key("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
  ASSERT_TRUE(key);
  // Two digits make one entry, in reading order: entry 15 comes from the 31st and 32nd digits,
  // entry 31 from the last two.
  EXPECT_EQ((*key)[0], 0x00);
  EXPECT_EQ((*key)[1], 0x11);
  EXPECT_EQ((*key)[15], 0xff);
  EXPECT_EQ((*key)[31], 0xff);
}

TEST(ScrambleKeySetting, UnsetMeansTheBuiltInKeyAndMalformedIsAnError) {
  auto unset = scramble_key_from_setting(std::nullopt);
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, DEFAULT_SCRAMBLE_KEY);

  // Entries 0 to 15 become 0x11 and entries 16 to 31 become 0x22, so checking both ends shows the
  // whole setting was used.
  const std::string custom = std::string(32, '1') + std::string(32, '2');
  auto set = scramble_key_from_setting(custom);
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)[0], 0x11);
  EXPECT_EQ((*set)[31], 0x22);

  // Set but malformed (empty included): an error that names the variable and never echoes the
  // secret, instead of silently falling back.
  for (std::string bad : {std::string(), std::string("secret-value-xyz"), std::string(64, 'z')}) {
    auto r = scramble_key_from_setting(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("QJV_SCRAMBLE_KEY"), std::string::npos);
    // find() reports an empty string at position 0 of any text, so the check for an echoed secret
    // makes sense only for non-empty values.
    if (!bad.empty()) {
      EXPECT_EQ(r.error().find(bad), std::string::npos);
    }
  }
}

TEST(EncryptedFile, ScramblesByteIWithKeyEntryIModThirtyTwo) {
  ScratchDir dir;
  const ScrambleKey key = counting_key();
  // One byte longer than the key, so the last byte shows the index wrapping round. Byte 1 is 7 ^
  // 0xA1 = 0xA6, and byte 32 is 0xE0 ^ 0xA0 = 0x40.
  std::string plain(33, '\0');
  for (size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_encrypted(dir.path() / "f", plain, key));

  const std::string raw = slurp(dir.path() / "f");
  ASSERT_EQ(raw.size(), 33u);
  for (size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(raw[i]), static_cast<std::uint8_t>(plain[i]) ^ key[i % 32])
        << i;
  }
  // The last byte went through entry 0 again.
  EXPECT_EQ(static_cast<std::uint8_t>(raw[32]), static_cast<std::uint8_t>(plain[32]) ^ 0xA0);
}

TEST(EncryptedFile, RoundTripsAnyLengthAndOnlyWithItsOwnKey) {
  ScratchDir dir;
  const fs::path target = dir.path() / "data.csv";
  // The lengths surround the 32-byte key period and include an empty file and a large one. Each
  // round overwrites the same target.
  for (size_t len : {0u, 1u, 31u, 32u, 33u, 64u, 1000u, 70000u}) {
    std::string plain(len, '\0');
    for (size_t i = 0; i < len; ++i)
      plain[i] = static_cast<char>((i * 131 + len) & 0xFF);
    ASSERT_TRUE(write_encrypted(target, plain, DEFAULT_SCRAMBLE_KEY)) << len;
    // The file is exactly as long as the plain text: nothing is stored beside the scrambled bytes.
    EXPECT_EQ(fs::file_size(target), len);
    auto back = read_encrypted(target, DEFAULT_SCRAMBLE_KEY);
    ASSERT_TRUE(back) << len;
    EXPECT_EQ(*back, plain) << len;
    if (len > 0) {
      EXPECT_NE(slurp(target), plain) << len;
      // A wrong key is not reported as an error; reading succeeds and returns other bytes. An
      // empty file looks the same under every key, hence the check on len.
      EXPECT_NE(*read_encrypted(target, counting_key()), plain) << len;
    }
  }
  // Only the target remains: no temporary file beside it.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"data.csv"});
}

// The temporary stays in the target's own folder, because rename() cannot move a file across file
// systems. The process id keeps two running processes from sharing a name. If the target has no
// file name, or one that is not valid UTF-8, "encrypted" stands in for it.
TEST(EncryptedFile, TemporaryFileNameFollowsTheTarget) {
  EXPECT_EQ(encrypted_temp_path("/p/proj/data.csv", 4711), fs::path("/p/proj/.data.csv.tmp.4711"));
  EXPECT_EQ(encrypted_temp_path("data.csv", 4711), fs::path(".data.csv.tmp.4711"));
  EXPECT_EQ(encrypted_temp_path("/p/proj/", 4711), fs::path("/p/proj/.encrypted.tmp.4711"));
  EXPECT_EQ(encrypted_temp_path("/p/bad\xff", 4711), fs::path("/p/.encrypted.tmp.4711"));
}

TEST(EncryptedFile, WriteIntoMissingFolderFailsAtOpenAndLeavesNothing) {
  ScratchDir dir;
  const fs::path target = dir.path() / "missing" / "data.csv";
  ::testing::internal::CaptureStderr();
  auto r = write_encrypted(target, "abc", DEFAULT_SCRAMBLE_KEY);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  // The write runs in this process, so its own pid gives the name that appears in the message.
  const fs::path temp = encrypted_temp_path(target, ::getpid());
  EXPECT_EQ(r.error().message, "open encrypted temp file " + temp.string() + ": " +
                                   std::generic_category().message(ENOENT));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(listing(dir.path()).empty());
}

// Here the temporary can be created and written, and only the last step fails. The target folder
// must keep its content, and the temporary must be removed.
TEST(EncryptedFile, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  ScratchDir dir;
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = dir.path() / "data.csv";
  fs::create_directory(target);
  spit(target / "inside", "old");
  auto r = write_encrypted(target, "new content", DEFAULT_SCRAMBLE_KEY);
  ASSERT_FALSE(r);
  // rfind(text, 0) == 0 tests whether the message starts with the text; what follows is the
  // system's wording.
  EXPECT_EQ(r.error().message.rfind("rename encrypted temp file " + target.string() + ": ", 0), 0u)
      << r.error().message;
  EXPECT_EQ(r.error().code, std::errc::is_a_directory);
  EXPECT_EQ(slurp(target / "inside"), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"data.csv"});
}

TEST(EncryptedFile, WriteFailingMidwayKeepsThePreviousFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "data.csv";
  const std::string old_content(100, 'o');
  ASSERT_TRUE(write_encrypted(target, old_content, DEFAULT_SCRAMBLE_KEY));
  Status<IoError> r = ok();
  {
    // 4096 bytes leave room for the old 100-byte file but stop the new one part-way. The inner
    // block ends the limit before the checks below touch the disk.
    FileSizeLimit limit(4096);
    r = write_encrypted(target, std::string(100000, 'n'), DEFAULT_SCRAMBLE_KEY);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("write encrypted temp file ", 0), 0u) << r.error().message;
  EXPECT_EQ(r.error().code, std::errc::file_too_large);
  EXPECT_EQ(*read_encrypted(target, DEFAULT_SCRAMBLE_KEY), old_content);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"data.csv"});
}

TEST(EncryptedFile, LeftoverTemporaryFromACrashDoesNotDisturb) {
  ScratchDir dir;
  const fs::path target = dir.path() / "meta.txt";
  // The leftover has the very name this process will use and is longer than the new content. If
  // the write did not discard the old bytes, their tail would end up in the target.
  spit(encrypted_temp_path(target, ::getpid()), "half-written garbage that is longer");
  ASSERT_TRUE(write_encrypted(target, "name\n", DEFAULT_SCRAMBLE_KEY));
  EXPECT_EQ(*read_encrypted(target, DEFAULT_SCRAMBLE_KEY), "name\n");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"meta.txt"});
}

TEST(EncryptedFile, ReadingAMissingFileGivesTheSystemError) {
  ScratchDir dir;
  auto r = read_encrypted(dir.path() / "nope", DEFAULT_SCRAMBLE_KEY);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  // Reading returns the bare system text, without the step and path that write errors put in
  // front.
  EXPECT_EQ(r.error().message, std::generic_category().message(ENOENT));
}

}  // namespace
}  // namespace qjv
