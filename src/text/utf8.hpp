#pragma once
// UTF-8 bytes and code points converted both ways, with ill-formed input
// made good rather than refused.

#include <string>
#include <string_view>

namespace qw::text {

// The code points of UTF-8 bytes; each maximal ill-formed subsequence becomes
// one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// The same, encoded back into (now well-formed) UTF-8.
std::string utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view code_points);

}  // namespace qw::text
