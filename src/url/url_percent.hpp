#pragma once
// Percent-encoding and percent-decoding as URLs use them.

#include <string>
#include <string_view>

namespace qw::url::detail {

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

}  // namespace qw::url::detail
