#include "devserver/json_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qw::devserver {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonBodyTest, AcceptsWhatTheClientAcceptsAndNothingLooser) {
  struct Case {
    std::string body;
    bool valid;
  };
  const Case cases[] = {
      {R"( {"a": [1, 2.5, "\u00e9"]} )", true},
      {nested_arrays(128), true},
      {nested_arrays(129), false},
      {"", false},
      {"{} {}", false},
      {"[1,]", false},
      {"/* comment */ 1", false},
      {"\"\xff\"", false},
      {"[1e308, -2.5e-400]", true},
      {"1e400", false},
      {R"({"events": [-1e400]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(parse_json_body(c.body).has_value(), c.valid);
  }
}

}  // namespace
}  // namespace qw::devserver
