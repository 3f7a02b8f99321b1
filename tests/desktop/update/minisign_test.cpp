#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "desktop/test_app.hpp"
#include "desktop/update/update_fixture.hpp"

namespace qjv::testing {
namespace {

namespace fs = std::filesystem;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = make_minisign_keys(temp.path());
    file = temp.path() / "release.tar.gz";
    write_file(file, std::string(200000, 'q') + "release bytes");
  }
  Status<> verify(const std::string& configured_key, const std::string& signature_text) {
    auto key = parse_minisign_public_key(configured_key);
    if (!key) return fail(key.error());
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return fail(sig.error());
    return verify_minisign(file, *key, *sig);
  }

  TempDir temp;
  MinisignKeys keys;
  fs::path file;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfMinisignVerify) {
  for (bool legacy : {false, true}) {
    const auto sig = keys.sign(file, legacy);
    EXPECT_EQ(parse_minisign_signature(sig)->prehashed, !legacy);
    // The manifest carries the signature file as base64; its plain text is taken too.
    EXPECT_TRUE(verify(keys.configured_key(), base64(sig))) << legacy;
    EXPECT_TRUE(verify(keys.configured_key(), sig)) << legacy;
  }
}

TEST_F(Minisign, TheKeyIsTakenAsBase64OfItsFileAsTheFileOrAsItsKeyLine) {
  const auto text = read_file(keys.public_file);
  const auto line = text.substr(text.find('\n') + 1);
  const auto sig = keys.sign(file);
  // A setting holds the whole file in base64, its comment line too: about 150 characters, a few
  // fewer for a key whose id starts with zeros, which minisign's comment leaves out.
  EXPECT_GT(keys.configured_key().size(), base64(line).size());
  for (const auto& form : {keys.configured_key(), text, line})
    EXPECT_TRUE(verify(form, sig));
  for (const char* bad : {"", "not a key", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
}

TEST_F(Minisign, AnyChangeToFileSignatureOrTrustedCommentFails) {
  const auto sig = keys.sign(file);
  TempDir other_dir;
  const auto other = make_minisign_keys(other_dir.path());
  // Another key of the same form: refused by its key id before any curve arithmetic.
  auto wrong_key = verify(other.configured_key(), sig);
  ASSERT_FALSE(wrong_key);
  EXPECT_NE(wrong_key.error().find("another key"), std::string::npos);

  auto tampered_comment = sig;
  tampered_comment.replace(tampered_comment.find("qjv test release"), 3, "QJV");
  EXPECT_FALSE(verify(keys.configured_key(), tampered_comment));

  auto lines_sig = sig;
  const auto sig_line = lines_sig.find('\n') + 1;
  lines_sig[sig_line + 20] = lines_sig[sig_line + 20] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(verify(keys.configured_key(), lines_sig));

  write_file(file, read_file(file) + "!");
  auto changed = verify(keys.configured_key(), sig);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().find("does not match"), std::string::npos);

  for (const char* bad : {"", "untrusted comment: x\nabc\n", "bm90IGEgc2lnbmF0dXJl"}) {
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
  }
}

}  // namespace
}  // namespace qjv::testing
