/*
 * Checks which JSON values is_matching_response accepts as the reply to the request with id 2.
 * Each row's text is parsed by json::read_document, the root of the result is handed to the
 * function, and the answer is compared with the row's flag. Rows share no state.
 */
#include "http/json_rpc_response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "support/row_name.hpp"

namespace qw::http {
namespace {

struct MatchCase {
  const char* name;
  std::string json;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase.
void PrintTo(const MatchCase& row, std::ostream* out) { *out << row.name; }

class MatchingResponseTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchingResponseTest, Decides) {
  const auto value = json::read_document(GetParam().json);
  // A text that does not parse ends the row here, before value is dereferenced.
  ASSERT_TRUE(value) << GetParam().json;
  EXPECT_EQ(is_matching_response(value->root()), GetParam().matches) << GetParam().json;
}

// The id has to be written as an integer: 2.0 and 2e0 equal two and are still refused. A null
// result counts as present. 18446744073709551615 is 2^64 - 1, above the signed 64-bit range.
INSTANTIATE_TEST_SUITE_P(Values, MatchingResponseTest,
                         testing::Values(MatchCase{"result", R"({"jsonrpc":"2.0","id":2,"result":{}})", true},
                                         MatchCase{"null_result", R"({"id":2,"result":null})", true},
                                         MatchCase{"error", R"({"id":2,"error":{"code":-1}})", true},
                                         MatchCase{"error_and_result", R"({"id":2,"error":null,"result":1})", true},
                                         MatchCase{"neither_result_nor_error", R"({"id":2})", false},
                                         MatchCase{"id_a_text", R"({"id":"2","result":{}})", false},
                                         MatchCase{"id_a_decimal", R"({"id":2.0,"result":{}})", false},
                                         MatchCase{"id_with_an_exponent", R"({"id":2e0,"result":{}})", false},
                                         MatchCase{"other_id", R"({"id":3,"result":{}})", false},
                                         MatchCase{"negative_id", R"({"id":-2,"result":{}})", false},
                                         MatchCase{"id_beyond_64_bits", R"({"id":18446744073709551615,"result":{}})",
                                                   false},
                                         MatchCase{"no_id", R"({"result":{}})", false},
                                         MatchCase{"null_id", R"({"id":null,"result":{}})", false},
                                         MatchCase{"inside_an_array", R"([{"id":2,"result":{}}])", false},
                                         MatchCase{"a_number", R"(2)", false}),
    test::row_name);

}  // namespace
}  // namespace qw::http
