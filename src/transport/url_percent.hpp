#pragma once
// Code points, percent-encoding and percent-decoding as URLs use them.

#include <string>
#include <string_view>

namespace qw::transport::url_detail {

// Which ASCII characters a URL component escapes besides the C0 controls,
// DEL and everything beyond ASCII, which are always escaped.
enum class PercentEncodeSet {
  fragment,
  special_query,
  path,
  userinfo,
};

// Appends the code point, or the "%XX" escapes of its UTF-8 bytes when it
// belongs to the set.
void append_percent_encoded(std::string& out, char32_t code_point, PercentEncodeSet set);

// Replaces every "%XX" with the byte it names; other bytes, including a "%"
// that starts no valid escape, are kept.
std::string percent_decode(std::string_view text);

// The code points of UTF-8 bytes; each maximal ill-formed subsequence becomes
// one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// The same, encoded back into (now well-formed) UTF-8.
std::string utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view code_points);

}  // namespace qw::transport::url_detail
