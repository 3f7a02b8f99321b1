/*
 * Runs two commands through TestApp and checks their replies: one describes the machine, the other
 * hands a link to the shell. The link tests plant an error in the app's fake shell or read back
 * the addresses it recorded, so no browser is started.
 */
#include <gtest/gtest.h>

#include "desktop/test_app.hpp"

namespace qjv::testing {
namespace {

TEST(SystemCommands, SystemInfoOnThisMachineListsItsOneCpuAsTheAccelerator) {
  TestApp app(false);  // needs no state, so it answers before setup and while locked
  auto r = app.invoke("get_system_info");
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  const auto& info = r.reply.value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items())
    keys.push_back(k);
  // Vectors compare in order, so this fixes the sequence of the keys too; a JSON type that sorts
  // its keys would put arch first and fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "version", "accelerator", "devices"}));
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["arch"], "x86_64");
  EXPECT_EQ(info["version"], "1.6.0");
  ASSERT_EQ(info["devices"].size(), 1u);
  const auto& cpu = info["devices"][0];
  keys.clear();
  for (const auto& [k, v] : cpu.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "kind", "memory_total"}));
  EXPECT_EQ(cpu["kind"], "CPU");
  EXPECT_GT(cpu["memory_total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(info["accelerator"], cpu);
}

TEST(SystemCommands, OnlyHttpAndHttpsLinksReachTheOpener) {
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.org/licence", true},
      {"HTTP://example.org", true},
      {"http://127.0.0.1:9898/?t=abc", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.org", false},
      {"qjv://app/index.html", false},
      {"https://", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A new app for each case starts with an empty record, so the count below belongs to this link
    // alone.
    TestApp app(false);
    auto r = app.invoke("open_external_url", {{"url", c.url}});
    EXPECT_EQ(r.reply.ok(), c.opened) << c.url;
    if (!c.opened) {
      EXPECT_FALSE(r.reply.error().empty()) << c.url;
    }
    // The fake shell records a link even when it fails to open it, so a count of 0 proves that the
    // command refused it beforehand.
    EXPECT_EQ(app.shell.opened_urls().size(), c.opened ? 1u : 0u) << c.url;
  }
}

TEST(SystemCommands, TheOpenersFailureIsTheCommandsError) {
  TestApp app(false);
  app.shell.set_open_url_error("no handler for this address");
  auto r = app.invoke("open_external_url", {{"url", "https://example.org"}});
  ASSERT_FALSE(r.reply.ok());
  EXPECT_EQ(r.reply.error(), "no handler for this address");
}

}  // namespace
}  // namespace qjv::testing
