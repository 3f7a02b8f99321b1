/*
 * Tests the LAN settings from text to file and back, the commands that change them, and the order
 * in which the machine's addresses are offered. Parsing and ranking are fed tables of cases, while
 * saving works in a TestApp's data folder. Refused and failed saves are judged by comparing the
 * file's bytes before and after, and disk failures are staged by putting a folder where a file has
 * to go.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/test_app.hpp"
#include "lan_server/addresses.hpp"
#include "lan_server/lan_config.hpp"
#include "vlm/vlm_config.hpp"

namespace qjv {
namespace {

using testing::TestApp;

TEST(LanConfig, ParsesWellFormedFilesAndFallsBackOnAnythingElse) {
  const LanConfig defaults;
  struct Case {
    const char* text;
    std::optional<LanConfig> want;
  };
  // Absent keys take their defaults and unknown ones such as "extra" are ignored, but one known
  // key of a wrong type or range voids the whole text: 70000 is above 65535, the highest port. A
  // repeated key, text after the object and a top level that is no object void it too. Port 0 is
  // kept as 0 here; lan_set_config is what replaces it.
  const Case cases[] = {
      {R"({"enabled": true})", LanConfig{true, 9898, std::nullopt}},
      {R"({"enabled": false, "port": 0, "webhook_url": "http://x/h", "extra": [1]})",
       LanConfig{false, 0, "http://x/h"}},
      {R"({"port": 8080, "webhook_url": null})", LanConfig{false, 8080, std::nullopt}},
      {R"({"port": "9898"})", std::nullopt},
      {R"({"port": 70000})", std::nullopt},
      {R"({"port": -1})", std::nullopt},
      {R"({"enabled": 1})", std::nullopt},
      {R"({"enabled": true, "enabled": false})", std::nullopt},
      {R"({"enabled": true} x)", std::nullopt},
      {R"([true])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_lan_config(c.text), c.want) << c.text;
  }
  TestApp app;
  // Nothing has been saved in this test, so loading has to give the defaults instead of an error.
  EXPECT_EQ(load_lan_config(app.data_dir()), defaults);
}

TEST(LanConfig, FileFormatIsTwoBlankIndentedWithoutFinalLineFeed) {
  EXPECT_EQ(format_lan_config({true, 8080, "https://h/x"}),
            "{\n  \"enabled\": true,\n  \"port\": 8080,\n  \"webhook_url\": \"https://h/x\"\n}");
  // An unset webhook is written as null, not left out; the parser reads null back as nullopt.
  EXPECT_EQ(format_lan_config({}),
            "{\n  \"enabled\": false,\n  \"port\": 9898,\n  \"webhook_url\": null\n}");
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LanConfig, SetConfigNormalisesPortAndUrlAndRefusesOtherSchemes) {
  TestApp app;
  const auto file = app.data_dir() / "lan_server.json";
  // Takes JSON so that a case can pass any kind of value. With `enabled` false the settings are
  // saved and the server stays off.
  auto set = [&](nlohmann::json url) {
    return app.invoke("lan_set_config", {{"enabled", false}, {"port", 0u}, {"webhookUrl", url}});
  };
  auto r = set("  https://hooks.example/a  ");
  ASSERT_TRUE(r.reply) << r.reply.error();
  // Port 0 was sent and 9898 is stored; the blanks around the address are gone.
  EXPECT_EQ(load_lan_config(app.data_dir()), (LanConfig{false, 9898, "https://hooks.example/a"}));
  EXPECT_EQ((*r.reply)["running"], false);
  EXPECT_EQ((*r.reply)["webhookUrl"], "https://hooks.example/a");

  // An address of nothing but blanks counts as none and clears the one saved above.
  ASSERT_TRUE(set(" \t ").reply);
  EXPECT_EQ(load_lan_config(app.data_dir()).webhook_url, std::nullopt);
  const std::string before = read_file(file);
  for (const char* refused : {"HTTPS://hooks.example/a", "ftp://x", "hooks.example"}) {
    auto bad = set(refused);
    ASSERT_FALSE(bad.reply) << refused;
    EXPECT_EQ(bad.reply.error(), "Webhook URL 必須以 http:// 或 https:// 開頭");
    EXPECT_EQ(read_file(file), before);
  }
  auto got = app.invoke("lan_get_config");
  ASSERT_TRUE(got.reply);
  // This reply uses the file's key, webhook_url, while lan_set_config takes and returns
  // webhookUrl.
  EXPECT_EQ(got.reply->dump(), R"({"enabled":false,"port":9898,"webhook_url":null})");

  // `enabled` is required by the command, although the file may omit it.
  auto missing = app.invoke("lan_set_config", {{"port", 1u}});
  EXPECT_FALSE(missing.reply);
}

TEST(LanConfig, UnwritableFileFailsWithTheSystemText) {
  TestApp app;
  // A folder of that name stops the save even when the tests run as root, whom permission bits
  // would not stop.
  std::filesystem::create_directory(app.data_dir() / "lan_server.json");
  auto r = app.invoke("lan_set_config", {{"enabled", true}, {"port", 1u}});
  ASSERT_FALSE(r.reply);
  EXPECT_EQ(r.reply.error(), "資料檔的名稱已被資料夾佔用（Is a directory）");
}

// A save that cannot finish (here its temporary file's name is taken by a folder) leaves the
// settings as they were: never a cut file, which would read as the defaults.
TEST(SettingsFiles, ASaveThatFailsLeavesThePreviousFileWhole) {
  TestApp app;
  const auto data = app.data_dir();
  const auto lan = data / "lan_server.json";
  const auto vlm = data / "vlm_config.json";
  // Both files start with values other than the defaults, so a reset would show in the checks
  // below.
  ASSERT_TRUE(save_lan_config(data, {true, 9000, "http://127.0.0.1:9/hook"}));
  ASSERT_TRUE(save_vlm_config(vlm, {"qwen3-vl-2b-q8", true}));
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string lan_before = slurp(lan), vlm_before = slurp(vlm);
  for (const auto& file : {lan, vlm}) {
    // Must match the name that a save writes first: for process 4711, lan_server.json.tmp.4711.
    // concat adds to the name without a separator and changes its path in place, hence the copy.
    std::filesystem::create_directory(
        std::filesystem::path(file).concat(".tmp." + std::to_string(::getpid())));
  }
  EXPECT_FALSE(save_lan_config(data, {}));
  EXPECT_FALSE(save_vlm_config(vlm, {}));
  EXPECT_EQ(slurp(lan), lan_before);
  EXPECT_EQ(slurp(vlm), vlm_before);
  EXPECT_EQ(load_lan_config(data).port, 9000);
}

std::uint32_t ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (b << 16) | (c << 8) | d;
}

TEST(LanAddresses, RanksPrimaryThenPrivateThenOtherWithVirtualAdaptersBehind) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> primary;
    std::vector<InterfaceAddress> interfaces;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"wifi carries the route, vpn behind",
       ip(192, 168, 1, 20),
       {{"utun3", ip(10, 8, 0, 2)}, {"en0", ip(192, 168, 1, 20)}},
       {"192.168.1.20", "10.8.0.2"}},
      {"route through the vpn",
       ip(10, 8, 0, 2),
       {{"en0", ip(192, 168, 1, 20)}, {"utun3", ip(10, 8, 0, 2)}},
       {"10.8.0.2", "192.168.1.20"}},
      {"private before other whatever the order",
       std::nullopt,
       {{"eth1", ip(172, 32, 0, 5)}, {"eth0", ip(172, 20, 0, 5)}},
       {"172.20.0.5", "172.32.0.5"}},
      {"an address on two interfaces is listed once",
       std::nullopt,
       {{"eth0", ip(192, 168, 0, 2)}, {"docker0", ip(192, 168, 0, 2)}},
       {"192.168.0.2"}},
      {"loopback, link-local and 0.0.0.0 are dropped",
       std::nullopt,
       {{"lo", ip(127, 0, 0, 1)}, {"eth0", ip(169, 254, 3, 4)}, {"x", 0}},
       {}},
      {"virtual private after real other",
       std::nullopt,
       {{"Docker0", ip(172, 17, 0, 1)},
        {"wg0", ip(8, 8, 4, 4)},
        {"eth0", ip(1, 2, 3, 4)},
        {"br-lan", ip(192, 168, 9, 1)}},
       {"192.168.9.1", "1.2.3.4", "172.17.0.1", "8.8.4.4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rank_lan_addresses(c.primary, c.interfaces), c.want) << c.what;
  }
  EXPECT_TRUE(is_virtual_adapter_name("DockerBridge"));
  EXPECT_TRUE(is_virtual_adapter_name("vEthernet (WSL)"));
  EXPECT_FALSE(is_virtual_adapter_name("bridge0"));
  EXPECT_FALSE(is_virtual_adapter_name("en0"));
}

TEST(LanAddresses, MachineListHasNoLoopbackAndNoDuplicates) {
  const auto list = lan_ipv4_addresses();
  // The set drops repeats, so equal sizes mean that there were none. A machine without a network
  // passes with an empty list.
  std::set<std::string> seen(list.begin(), list.end());
  EXPECT_EQ(seen.size(), list.size());
  for (const auto& a : list)
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}

}  // namespace
}  // namespace qjv
