/*
 * Checks which request bodies parse_json_body takes: one strict JSON document in UTF-8, with
 * limits on nesting and on the size of numbers.
 */
#include "devserver/json_body.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

// For a depth of 2 this gives "[[]]".
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct BodyCase : test::Row {
  std::string body;
  bool valid;
};

class JsonBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(JsonBodyTest, AcceptsWhatTheClientAcceptsAndNothingLooser) {
  const BodyCase& c = GetParam();
  EXPECT_EQ(parse_json_body(c.body).has_value(), c.valid);
}

// The two nesting rows sit on either side of the limit of 128. Numbers are refused when too large
// for a double, at any depth, whereas -2.5e-400, which is too small for one, is accepted.
const BodyCase kBodyCases[] = {
    {"object_with_spaces", R"( {"a": [1, 2.5, "\u00e9"]} )", true},
    {"nested_128_deep", nested_arrays(128), true},
    {"nested_129_deep", nested_arrays(129), false},
    {"empty", "", false},
    {"two_documents", "{} {}", false},
    {"trailing_comma", "[1,]", false},
    {"comment", "/* comment */ 1", false},
    {"string_not_utf8", "\"\xff\"", false},
    {"huge_and_tiny_numbers", "[1e308, -2.5e-400]", true},
    {"number_too_large", "1e400", false},
    {"number_too_large_inside", R"({"events": [-1e400]})", false},
};

INSTANTIATE_TEST_SUITE_P(Bodies, JsonBodyTest, ::testing::ValuesIn(kBodyCases), test::row_name);

}  // namespace
}  // namespace qw::devserver
