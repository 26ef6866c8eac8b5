/*
 * Converts URL text between bytes, code points and percent escapes. Encoding takes one code point
 * at a time and asks escaped_in whether it may stand as it is. Decoding works on bytes, so its
 * result may be ill-formed UTF-8, which utf8_lossy repairs by going through code points and back.
 */
#include "transport/url_percent.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "text/unicode.hpp"

namespace qw::transport::url_detail {
namespace {

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != set.npos; }

// The range check comes first, so the sets need to list printable ASCII only. None of them holds
// "%", so text that is already escaped passes unchanged: "%20" stays "%20".
bool escaped_in(char32_t c, PercentEncodeSet set) {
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_percent_encoded(std::string& out, char32_t code_point, PercentEncodeSet set) {
  if (!escaped_in(code_point, set)) {
    // The cast loses nothing, as a code point that needs no escape lies between 0x20 and 0x7E.
    out.push_back(static_cast<char>(code_point));
    return;
  }
  std::string bytes;
  text::append_utf8(bytes, code_point);
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char byte : bytes) {
    // Unsigned, so that the shift below gives an index from 0 to 15 even for bytes past 0x7F.
    // U+00E9 has the bytes C3 A9 and becomes "%C3%A9".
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
    // Both digits must lie inside the text, so a final "%4" is kept as it is. Decoded bytes are
    // not looked at again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (data[offset] < 0x80) {
      out.push_back(data[offset++]);
      continue;
    }
    // A sequence is at most four bytes; decode within a small window so that
    // ICU's int32 offsets never overflow on long input.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, bytes.size() - offset));
    std::int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(data + offset, used, window, c);
    // U8_NEXT reports an ill-formed sequence as a negative value and still moves past at least one
    // byte, so the loop always advances.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    offset += static_cast<std::size_t>(used);
  }
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) text::append_utf8(out, c);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8_lossy(bytes));
}

}  // namespace qw::transport::url_detail
