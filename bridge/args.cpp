/*
 * Checks a call's JSON arguments against the declared specs and words the first mismatch as an
 * error. checkArgs walks the specs and asks matches() about each value that is present; only when
 * that fails does describeMismatch build the text, from what was found and what was expected. No
 * state is kept between calls, and keys that no spec names are ignored.
 */
#include "bridge/args.h"

#include "common/json_numbers.h"

namespace quorvel::bridge {
namespace {

using nlohmann::json;

const char* expectation(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::StringArray:
      return "a sequence of strings";
    case ArgType::Integer:
      return "an integer";
    case ArgType::Number:
      return "a number";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Object:
      return "a map";
    case ArgType::Array:
      return "a sequence";
    case ArgType::Any:
      return "any value";
  }
  return "a value";
}

// Measures the dumped text, quotes included: a plain string of 58 characters makes 60 and stays
// whole, while one of 59 is cut and loses its closing quote to the dots.
std::string shortText(const json& value) {
  std::string text = value.dump();
  constexpr std::size_t kMax = 60;
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

// Scalars are shown with their value, but arrays and objects by kind only, which keeps the message
// short however large they are.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + shortText(value);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

bool matches(const json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::StringArray:
      if (!value.is_array()) return false;
      // An empty array passes, since no item breaks the rule.
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    case ArgType::Integer:
      return wholeNumber(value).has_value();
    case ArgType::Number:
      return value.is_number();
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::Object:
      return value.is_object();
    case ArgType::Array:
      return value.is_array();
    case ArgType::Any:
      return true;
  }
  return false;
}

}  // namespace

// Expects a value that has already failed matches(); it does not check again. For a string array
// it names the first wrong item, so ["a", 5] gives "invalid type: integer `5`, expected a string"
// instead of blaming the whole sequence.
std::string describeMismatch(const json& value, ArgType expected) {
  if (expected == ArgType::StringArray && value.is_array()) {
    for (const auto& item : value) {
      if (!item.is_string()) return "invalid type: " + unexpected(item) + ", expected a string";
    }
  }
  return "invalid type: " + unexpected(value) + ", expected " + expectation(expected);
}

void checkArgs(std::string_view command, const json& args, std::span<const ArgSpec> specs) {
  const std::string name(command);
  static const json kEmpty = json::object();
  // A call with null arguments counts as one with no keys, so it passes when nothing is required.
  const json& object = args.is_null() ? kEmpty : args;
  if (!object.is_object()) {
    throw ArgumentError("invalid args for command `" + name +
                        "`: " + describeMismatch(object, ArgType::Object));
  }
  for (const auto& spec : specs) {
    auto found = object.find(spec.key);
    const bool absent = found == object.end();
    if (absent || found->is_null()) {
      // Null passes for an optional or nullable key, but a required key that is absent fails even
      // if it is nullable. Null for any other required key goes on to matches(), which accepts it
      // only for ArgType::Any.
      if (!spec.required || (!absent && spec.nullable)) continue;
      if (absent) throw ArgumentError("command " + name + " missing required key " + spec.key);
    }
    if (!matches(*found, spec.type)) {
      throw ArgumentError("invalid args `" + spec.key + "` for command `" + name +
                          "`: " + describeMismatch(*found, spec.type));
    }
  }
}

}  // namespace quorvel::bridge
