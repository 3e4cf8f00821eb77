#include "base/json/json_fields.h"

#include <string>

#include <gtest/gtest.h>

namespace orvik {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A reply nested deeper than any record of the relay is refused before it is
// read: copying such a value (a task's parameters) would exhaust the stack.
TEST(JsonFieldsTest, RefusesRepliesNestedTooDeep) {
  const struct {
    std::string Body;
    bool Ok;
  } cases[] = {
      {R"({"tasks":[{"parameters":{"a":)" + nested(96) + "}}]}", true},
      {R"({"tasks":[{"parameters":{"a":)" + nested(97) + "}}]}", false},
      {R"({"tasks":[{"parameters":{"a":)" + nested(200000) + "}}]}", false},
      {R"({"a":"[[[[[[)" + std::string(200, '[') + R"("})", true},  // brackets inside a string
      {R"({"a":"\"[)" + std::string(200, '{') + R"("})", true},     // after an escaped quote too
      {"{}" + nested(200), true},                                   // only the first value counts
      {"null " + nested(200), true},
  };
  for (const auto& c : cases) {
    auto got = parseFirstObject(c.Body);
    EXPECT_EQ(got.has_value(), c.Ok) << c.Body.substr(0, 60);
    if (!c.Ok && !got) {
      EXPECT_EQ(got.error().Message, "json: value nested deeper than 100 levels");
    }
  }
}

}  // namespace
}  // namespace orvik
