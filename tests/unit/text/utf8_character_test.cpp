#include "text/utf8_character.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qw::text {
namespace {

struct DecodeCase {
  std::string_view bytes;
  std::vector<char32_t> code_points;
};

// Each length at its ends, and what a character cut short by the end of the
// bytes gives: the bits of what there is of it, after the rest decoded as
// whole characters.
const DecodeCase kDecodeCases[] = {
    {"a\x7f", {U'a', 0x7F}},
    {"\xc2\x80\xdf\xbf", {0x80, 0x7FF}},
    {"\xe0\xa0\x80\xef\xbf\xbf", {0x800, 0xFFFF}},
    {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", {0x10000, 0x10FFFF}},
    {"x\xe4\xb8", {U'x', 0x4 << 6 | 0x38}},
    {"\xf0\x9f\x98", {(0x0u << 6 | 0x1F) << 6 | 0x18}},
    {"\xf0", {0x0}},
    {"\xc3", {0x3}},
};

TEST(NextCodePointTest, DecodesWholeAndCutShortCharacters) {
  for (const auto& row : kDecodeCases) {
    std::vector<char32_t> decoded;
    for (std::size_t pos = 0; pos < row.bytes.size();) decoded.push_back(next_code_point(row.bytes, pos));
    EXPECT_EQ(decoded, row.code_points) << row.bytes;
  }
}

TEST(NextCodePointTest, ReadsAsFarAsEveryLeadSays) {
  // Every byte as a lead, followed by enough continuation bytes.
  for (unsigned lead = 0; lead < 0x100; ++lead) {
    const char bytes[] = {static_cast<char>(lead), '\x80', '\x80', '\x80', 'z'};
    std::size_t pos = 0;
    next_code_point(std::string_view(bytes, sizeof bytes), pos);
    EXPECT_EQ(pos, lead < 0x80 ? 1u : lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : 2u) << lead;
  }
}

}  // namespace
}  // namespace qw::text
