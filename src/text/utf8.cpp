#include "text/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "text/unicode.hpp"

namespace qw::text {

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
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    offset += static_cast<std::size_t>(used);
  }
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8_lossy(bytes));
}

}  // namespace qw::text
