/*
 * Turns code points into percent-escaped URL text, and escapes back into bytes. Encoding takes one
 * code point at a time: escaped_in checks it against the chosen set, and only one that must be
 * escaped is converted to UTF-8. No set holds "%", so escapes already in the input pass through
 * encoding unchanged.
 */
#include "url/url_percent.hpp"

#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace qw::url::detail {
namespace {

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != set.npos; }

bool escaped_in(char32_t c, PercentEncodeSet set) {
  // This also guards the narrowing to char in append_percent_encoded: only 0x20 to 0x7E can get
  // past it unescaped.
  if (c < 0x20 || c > 0x7E) return true;
  // The path set extends the query set, the userinfo set extends the path set.
  constexpr std::u32string_view kQuery = U" \"#<>";
  constexpr std::u32string_view kPathExtra = U"?`{}";
  constexpr std::u32string_view kUserinfoExtra = U"/:;=@[\\]^|";
  switch (set) {
    case PercentEncodeSet::fragment:
      return contains(U" \"<>`", c);
    case PercentEncodeSet::special_query:
      return contains(kQuery, c) || c == U'\'';
    case PercentEncodeSet::path:
      return contains(kQuery, c) || contains(kPathExtra, c);
    case PercentEncodeSet::userinfo:
      return contains(kQuery, c) || contains(kPathExtra, c) || contains(kUserinfoExtra, c);
  }
  return true;
}

}  // namespace

void append_percent_encoded(std::string& out, char32_t code_point, PercentEncodeSet set) {
  if (!escaped_in(code_point, set)) {
    out.push_back(static_cast<char>(code_point));
    return;
  }
  std::string bytes;
  text::append_utf8(bytes, code_point);
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char byte : bytes) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift would give a bad
    // index. U+00E9 is C3 A9 in UTF-8 and becomes "%C3%A9".
    const auto value = static_cast<unsigned char>(byte);
    out.push_back('%');
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0x0F]);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = text::hex_digit_value(static_cast<unsigned char>(text[i + 1]));
      const int low = text::hex_digit_value(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // The loop's own increment skips the third character. The decoded byte is not looked at
        // again, so "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace qw::url::detail
