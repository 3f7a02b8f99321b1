#pragma once
// Typed, strictly decoded command arguments.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qjv/common.hpp"

namespace qjv {

enum class ArgType { Text, Bool, U16, OptionalText, TextList, RowList, TextMap };

struct ArgSpec {
  std::string_view key;  // camelCase, as the page sends it
  ArgType type;
};

using ArgValue = std::variant<std::string, bool, std::uint16_t, std::optional<std::string>,
                              std::vector<std::string>, std::vector<std::vector<std::string>>,
                              std::map<std::string, std::string>>;

// The decoded arguments of one invocation. The getters name a key of the command's table entry
// with its declared type; anything else is a programming error and throws std::logic_error.
class CommandArgs {
 public:
  void set(std::string_view key, ArgValue value);

  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  const std::vector<std::vector<std::string>>& rows(std::string_view key) const;
  const std::map<std::string, std::string>& text_map(std::string_view key) const;

 private:
  const ArgValue& at(std::string_view key) const;
  std::map<std::string, ArgValue, std::less<>> values_;
};

// What the page sent as arguments: a JSON object, or a raw byte payload.
struct RawPayload {
  std::vector<std::uint8_t> bytes;
};
using InvokePayload = std::variant<nlohmann::json, RawPayload>;

// Decodes the arguments in the order of `specs`; the first failure gives the full
// "invalid args `{key}` for command `{name}`: {cause}" text.
Result<CommandArgs> decode_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                const InvokePayload& payload);

}  // namespace qjv
