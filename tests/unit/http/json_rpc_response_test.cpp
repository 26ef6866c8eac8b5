#include "http/json_rpc_response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace qw::http {
namespace {

struct MatchCase {
  std::string json;
  bool matches;
};

void PrintTo(const MatchCase& row, std::ostream* out) { *out << ::testing::PrintToString(row.json); }

class MatchingResponseTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchingResponseTest, Decides) {
  const auto value = json::read_document(GetParam().json);
  ASSERT_TRUE(value) << GetParam().json;
  EXPECT_EQ(is_matching_response(value->root()), GetParam().matches) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(Values, MatchingResponseTest,
                         testing::Values(MatchCase{R"({"jsonrpc":"2.0","id":2,"result":{}})", true},
                                         MatchCase{R"({"id":2,"result":null})", true},
                                         MatchCase{R"({"id":2,"error":{"code":-1}})", true},
                                         MatchCase{R"({"id":2,"error":null,"result":1})", true},
                                         MatchCase{R"({"id":2})", false},
                                         MatchCase{R"({"id":"2","result":{}})", false},
                                         MatchCase{R"({"id":2.0,"result":{}})", false},
                                         MatchCase{R"({"id":2e0,"result":{}})", false},
                                         MatchCase{R"({"id":3,"result":{}})", false},
                                         MatchCase{R"({"id":-2,"result":{}})", false},
                                         MatchCase{R"({"id":18446744073709551615,"result":{}})", false},
                                         MatchCase{R"({"result":{}})", false},
                                         MatchCase{R"({"id":null,"result":{}})", false},
                                         MatchCase{R"([{"id":2,"result":{}}])", false},
                                         MatchCase{R"(2)", false}));

}  // namespace
}  // namespace qw::http
