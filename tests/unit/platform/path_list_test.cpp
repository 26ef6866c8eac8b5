/*
 * Runs split_path_list over a table of lists, each split under its row's style and compared whole
 * with the expected parts, so their order and the empty ones count too.
 */
#include "platform/path_list.hpp"

#include <gtest/gtest.h>

#include "support/row_name.hpp"

namespace qw::platform {
namespace {

struct PathListCase {
  const char* name;
  std::string_view list;
  PathListStyle style;
  std::vector<std::string> parts;
};

void PrintTo(const PathListCase& row, std::ostream* out) { *out << row.name; }

class PathListTest : public ::testing::TestWithParam<PathListCase> {};

TEST_P(PathListTest, SplitsTheWayEachSystemDoes) {
  EXPECT_EQ(split_path_list(GetParam().list, GetParam().style), GetParam().parts);
}

// In the last row the quotes open in the middle of a part: they are dropped and the semicolon
// between them is kept, which gives C:\ab;cd. The doubled semicolon after it then gives an empty
// part before e.
INSTANTIATE_TEST_SUITE_P(
    Lists, PathListTest,
    ::testing::Values(
        PathListCase{"posix", "/a:/b", PathListStyle::posix, {"/a", "/b"}},
        PathListCase{"posix_empty_parts", "/a::/b:", PathListStyle::posix, {"/a", "", "/b", ""}},
        PathListCase{"posix_quotes_are_plain", "\"/a:b\"", PathListStyle::posix, {"\"/a", "b\""}},
        PathListCase{"windows", R"(C:\a;D:\b)", PathListStyle::windows, {R"(C:\a)", R"(D:\b)"}},
        PathListCase{"windows_quoted_separator", R"("C:\x;y";D:\b)", PathListStyle::windows,
                     {R"(C:\x;y)", R"(D:\b)"}},
        PathListCase{"windows_quotes_inside", R"(C:\a"b;c"d;;e)", PathListStyle::windows,
                     {R"(C:\ab;cd)", "", "e"}}),
    test::row_name);

}  // namespace
}  // namespace qw::platform
