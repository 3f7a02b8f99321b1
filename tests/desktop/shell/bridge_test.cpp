/*
 * Checks the boundary between the web page and the native side. A message has to come from the
 * application's own origin and carry the launch key before its command and payload are taken, and
 * replies and events go back as text the page can evaluate. The same strictness is tested for
 * dialog options, for targets handed to the desktop opener and for mapping page URIs to embedded
 * files. Mostly these are tables of input and expected result, with the input or a label printed
 * on failure.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/invoke_key.hpp"

namespace qjv {
namespace {

using nlohmann::json;

TEST(InvokeKey, Z85AndPerLaunchKeys) {
  // Z85 turns every 4 bytes into 5 characters, so these 8 bytes give 10. By the same ratio a
  // 20-character key carries 16 bytes.
  EXPECT_EQ(z85_encode(std::string("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8)), "HelloWorld");
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 20u);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 50u);
  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abc", "abd"));
  // A shared prefix is not enough: keys of different length must compare as unequal.
  EXPECT_FALSE(keys_equal("abc", "abcd"));
}

TEST(Bridge, MessagesAreAcceptedOnlyFromOurPagesWithTheKey) {
  const std::string key = "0123456789abcdefghij";
  const std::string page = "qjv://app/index.html";
  struct Case {
    const char* label;
    std::string text;
    std::string uri;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"good", R"({"key":"0123456789abcdefghij","cmd":"auth_status","args":{}})", page, nullptr},
      {"wrong key", R"({"key":"0123456789abcdefghiX","cmd":"auth_status"})", page,
       "invalid invoke key"},
      {"no key", R"({"cmd":"auth_status"})", page, "invalid invoke key"},
      {"key not a string", R"({"key":5,"cmd":"auth_status"})", page, "invalid invoke key"},
      {"other origin", R"({"key":"0123456789abcdefghij","cmd":"auth_status"})",
       "http://127.0.0.1:8080/", "commands are accepted only from the application's pages"},
      {"look-alike host", R"({"key":"0123456789abcdefghij","cmd":"auth_status"})",
       "qjv://application/x", "commands are accepted only from the application's pages"},
      {"no page yet", R"({"key":"0123456789abcdefghij","cmd":"auth_status"})", "",
       "commands are accepted only from the application's pages"},
      {"not JSON", "auth_status", page, "malformed bridge message"},
      {"no cmd", R"({"key":"0123456789abcdefghij"})", page, "malformed bridge message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_bridge_message(c.text, key, c.uri);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->cmd, "auth_status");
    }
  }
  auto bytes = parse_bridge_message(R"({"key":"0123456789abcdefghij","cmd":"x","bytes":[1,2,255]})",
                                    key, page);
  ASSERT_TRUE(bytes.ok());
  // This must be an ASSERT, since std::get throws when the variant holds the other alternative.
  ASSERT_TRUE(std::holds_alternative<RawPayload>(bytes->payload));
  EXPECT_EQ(std::get<RawPayload>(bytes->payload).bytes, (std::vector<std::uint8_t>{1, 2, 255}));
}

TEST(Bridge, RepliesAndEventsAreSafeJavaScript) {
  EXPECT_EQ(encode_bridge_reply(CommandReply(nlohmann::ordered_json(nullptr))),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_bridge_reply(CommandReply(fail("locked"))), R"({"ok":false,"error":"locked"})");
  // Quotes, script end tags and line separators cannot break out of the event call.
  const std::string js = event_script("update://progress", json{{"t", "</script>\"\xE2\x80\xA8'"}});
  EXPECT_EQ(js,
            "window.__QJV__ && window.__QJV__.__emit(\"update://progress\", "
            "{\"t\":\"</script>\\\"\\u2028'\"});");
  const std::string script = bridge_script("KEY-abc");
  EXPECT_NE(script.find("const KEY = \"KEY-abc\";"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.qjv"), std::string::npos);
}

TEST(Bridge, DialogOptionsTolerateMistypedFields) {
  // A field of the wrong type falls back to its default instead of failing the whole call. Bad
  // list entries are dropped one at a time: the filter survives with "jpg" although its name and
  // second extension are numbers, while the filter "x" disappears.
  auto o = open_dialog_options(json::parse(
      R"({"title":3,"multiple":"yes","filters":[{"name":7,"extensions":["jpg",1]},"x"]})"));
  EXPECT_EQ(o.title, "");
  EXPECT_FALSE(o.multiple);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].extensions, std::vector<std::string>{"jpg"});
  EXPECT_EQ(message_dialog_options(json::parse(R"({"message":"m","kind":"error"})")).kind,
            MessageKind::Error);
  EXPECT_EQ(save_dialog_options(json("not an object")).default_path, "");
}

// The scheme is matched without regard to case, but the URL is passed on as written. For reveal
// the target is the folder that holds the file, so /a.csv gives "/", and a relative path is
// refused.
TEST(Bridge, OpenerOpensOnlyWebUrlsAndFolders) {
  struct Case {
    const char* cmd;
    json args;
    const char* expected;  // the target, or the error text after "!"
  } cases[] = {
      {"opener.open_url", {{"url", "https://example.org/a?b"}}, "https://example.org/a?b"},
      {"opener.open_url", {{"url", "HTTP://example.org"}}, "HTTP://example.org"},
      {"opener.open_url",
       {{"url", "file:///etc/passwd"}},
       "!only http and https URLs can be opened"},
      {"opener.open_url",
       {{"url", "javascript:alert(1)"}},
       "!only http and https URLs can be opened"},
      {"opener.open_url", {{"url", 5}}, "!only http and https URLs can be opened"},
      {"opener.open_url", json::array(), "!only http and https URLs can be opened"},
      {"opener.reveal", {{"path", "/home/op/out/a.csv"}}, "/home/op/out"},
      {"opener.reveal", {{"path", "/a.csv"}}, "/"},
      {"opener.reveal", {{"path", "out/a.csv"}}, "!an absolute path is required"},
      {"opener.reveal", {{"path", nullptr}}, "!an absolute path is required"},
  };
  for (const auto& c : cases) {
    auto r = opener_target(c.cmd, c.args);
    const std::string expected = c.expected;
    // The marker only tells the two kinds of row apart, so substr(1) takes it off before the error
    // text is compared.
    if (expected[0] == '!') {
      ASSERT_FALSE(r.ok()) << c.args.dump();
      EXPECT_EQ(r.error(), expected.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << c.args.dump();
      EXPECT_EQ(*r, expected);
    }
  }
}

// Query and fragment are cut off, repeated slashes collapse and an empty path means index.html.
// Escapes are decoded before the dot segments are judged, so %2E%2E is refused just like "..". An
// encoded NUL, a cut-off escape such as %4 and a host other than app give nullopt.
TEST(Assets, UrisMapToEmbeddedFilesWithoutEscaping) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"qjv://app/index.html", "index.html"},
      {"qjv://app/", "index.html"},
      {"qjv://app", "index.html"},
      {"qjv://app/js/boot.js?v=2#top", "js/boot.js"},
      {"qjv://app//js//boot.js", "js/boot.js"},
      {"qjv://app/a%20b.png", "a b.png"},
      {"qjv://app/../secret", std::nullopt},
      {"qjv://app/js/%2E%2E/x", std::nullopt},
      {"qjv://app/./index.html", std::nullopt},
      {"qjv://app/x%00y", std::nullopt},
      {"qjv://app/x%4", std::nullopt},
      {"qjv://other/index.html", std::nullopt},
      {"qjv://appx/index.html", std::nullopt},
      {"http://app/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_path_for_uri(c.uri), c.path) << c.uri;
  }
  EXPECT_EQ(asset_mime_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(asset_mime_type("js/boot.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(asset_mime_type("x.unknown"), "application/octet-stream");

  auto index = load_asset("index.html");
  // Dereferencing an empty optional is undefined, so the test has to stop here if the page was not
  // embedded.
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("文卡速錄"), std::string::npos);
  EXPECT_FALSE(load_asset("no/such/file").has_value());
}

}  // namespace
}  // namespace qjv
