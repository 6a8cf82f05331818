// The limits every shell applies to a call body before anything runs: size, nesting depth and JSON itself.
#include "bridge/json_body.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::bridge {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CallBody, ParsesWithinTheLimitsAndRefusesOutsideThem) {
  const std::string prefix = "invalid args for command `write_setting`: ";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"empty body is the empty object", "", ""},
      {"an argument object", R"({"key":"ui_language","value":{"a":[1,2]}})", ""},
      {"nesting at the limit", nested(kMaxJsonDepth), ""},
      {"nesting one past the limit", nested(kMaxJsonDepth + 1), prefix + "nested deeper than 64 levels"},
      {"100,000 levels, refused before any value is built", nested(100'000),
       prefix + "nested deeper than 64 levels"},
      {"brackets inside strings do not count", R"({"text":")" + std::string(1000, '[') + R"(\"[["})", ""},
      {"an escaped backslash ends before the quote",
       R"({"text":"\\", "deep":)" + nested(kMaxJsonDepth + 1) + "}", prefix + "nested deeper than 64 levels"},
      {"not JSON", "{\"key\":", prefix + "body is not JSON"},
      {"larger than the limit", std::string(kMaxCallBodyBytes + 1, ' '), prefix + "body larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const json args = parseCallBody("write_setting", c.body);
      EXPECT_EQ(c.error, "") << "accepted";
      if (c.body.empty()) {
        EXPECT_EQ(args, json::object());
      }
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvel::bridge
