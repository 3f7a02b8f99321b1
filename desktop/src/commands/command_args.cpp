/*
 * Turns the payload of an invocation into typed values before a handler runs, and hands them out
 * by key afterwards. decode_args walks the command's specs, looks the key up in the JSON object
 * and passes the value to decode_one, which converts nothing across types: the number 7 is not
 * accepted as text. The first failure ends the walk and becomes the error text, so no partly
 * filled set gets out. The getters build on that set and throw when a key or type differs from
 * what was decoded.
 */
#include "commands/command_args.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace qjv {

namespace {

// Strings go through dump(), which quotes and escapes them, so the text "7" reads as string "7"
// and the number as integer `7`. Arrays and objects are named only by kind, which keeps their
// contents out of the message.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string mismatch(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// One bad element refuses the whole list, and the message describes that element: ["a", 3] gives
// "invalid type: integer `3`, expected a string". An empty array passes as an empty list.
Result<std::vector<std::string>> decode_strings(const nlohmann::json& v,
                                                std::string_view expected) {
  if (!v.is_array()) return fail(mismatch(v, expected));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return fail(mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<ArgValue> decode_one(const nlohmann::json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return fail(mismatch(v, "a string"));
      return ArgValue{v.get<std::string>()};
    case ArgType::Bool:
      if (!v.is_boolean()) return fail(mismatch(v, "a boolean"));
      return ArgValue{v.get<bool>()};
    case ArgType::U16:
      // The JSON parser stores non-negative integers as unsigned, so 0 to 65535 pass here, and
      // 65536 is refused before the cast could wrap it to 0.
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > 65535) {
          return fail(fmt::format("invalid value: integer `{}`, expected u16", v.dump()));
        }
        return ArgValue{static_cast<std::uint16_t>(v.get<std::uint64_t>())};
      }
      // A signed integer such as -1 is reported as a wrong value, not a wrong type; 80.0 is
      // floating point and falls through to the type mismatch.
      if (v.is_number_integer()) {
        return fail(fmt::format("invalid value: integer `{}`, expected u16", v.dump()));
      }
      return fail(mismatch(v, "u16"));
    case ArgType::OptionalText:
      if (v.is_null()) return ArgValue{std::optional<std::string>{}};
      if (!v.is_string()) return fail(mismatch(v, "a string or null"));
      return ArgValue{std::optional<std::string>{v.get<std::string>()}};
    case ArgType::TextList: {
      auto list = decode_strings(v, "a sequence of strings");
      if (!list) return fail(std::move(list).error());
      return ArgValue{std::move(list).value()};
    }
    case ArgType::RowList: {
      if (!v.is_array()) return fail(mismatch(v, "a sequence of rows"));
      std::vector<std::vector<std::string>> rows;
      rows.reserve(v.size());
      for (const auto& row : v) {
        auto cells = decode_strings(row, "a sequence of strings");
        if (!cells) return fail(std::move(cells).error());
        rows.push_back(std::move(cells).value());
      }
      return ArgValue{std::move(rows)};
    }
    case ArgType::TextMap: {
      if (!v.is_object()) return fail(mismatch(v, "a map of strings"));
      std::map<std::string, std::string> out;
      for (const auto& [k, item] : v.items()) {
        if (!item.is_string()) return fail(mismatch(item, "a string"));
        out.emplace(k, item.get<std::string>());
      }
      return ArgValue{std::move(out)};
    }
  }
  return fail("unknown argument type");
}

}  // namespace

void CommandArgs::set(std::string_view key, ArgValue value) {
  values_.insert_or_assign(std::string(key), std::move(value));
}

const ArgValue& CommandArgs::at(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error(fmt::format("no argument {}", key));
  return it->second;
}

// The variant must hold exactly T: text() on an OptionalText argument throws even when a string is
// present, because the value is stored as an optional.
template <typename T>
static const T& get_as(const ArgValue& v, std::string_view key) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::logic_error(fmt::format("argument {} read with the wrong type", key));
}

const std::string& CommandArgs::text(std::string_view key) const {
  return get_as<std::string>(at(key), key);
}
bool CommandArgs::boolean(std::string_view key) const {
  return get_as<bool>(at(key), key);
}
std::uint16_t CommandArgs::u16(std::string_view key) const {
  return get_as<std::uint16_t>(at(key), key);
}
const std::optional<std::string>& CommandArgs::optional_text(std::string_view key) const {
  return get_as<std::optional<std::string>>(at(key), key);
}
const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const {
  return get_as<std::vector<std::string>>(at(key), key);
}
const std::vector<std::vector<std::string>>& CommandArgs::rows(std::string_view key) const {
  return get_as<std::vector<std::vector<std::string>>>(at(key), key);
}
const std::map<std::string, std::string>& CommandArgs::text_map(std::string_view key) const {
  return get_as<std::map<std::string, std::string>>(at(key), key);
}

Result<CommandArgs> decode_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                const InvokePayload& payload) {
  CommandArgs args;
  auto invalid = [&](std::string_view key, const std::string& cause) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
  };
  const auto* object = std::get_if<nlohmann::json>(&payload);
  for (const auto& spec : specs) {
    // Checked inside the loop, so a command without arguments accepts a bytes payload, while one
    // with only optional keys still refuses it.
    if (!object) {
      return invalid(spec.key,
                     fmt::format("command {} expected a value for key {} but the IPC call used "
                                 "a bytes payload",
                                 command, spec.key));
    }
    // Stays null when the JSON is not an object or lacks the key. An explicit null counts as found
    // and goes to decode_one, which accepts it only for OptionalText. Keys outside the specs are
    // ignored.
    const nlohmann::json* value = nullptr;
    if (object->is_object()) {
      if (auto it = object->find(std::string(spec.key)); it != object->end()) value = &*it;
    }
    if (!value) {
      // The key is set even though the page left it out, because optional_text would throw on an
      // absent one. A handler therefore sees a missing key and an explicit null alike.
      if (spec.type == ArgType::OptionalText) {
        args.set(spec.key, std::optional<std::string>{});
        continue;
      }
      return invalid(spec.key,
                     fmt::format("command {} missing required key {}", command, spec.key));
    }
    auto decoded = decode_one(*value, spec.type);
    if (!decoded) return invalid(spec.key, decoded.error());
    args.set(spec.key, std::move(decoded).value());
  }
  return args;
}

}  // namespace qjv
