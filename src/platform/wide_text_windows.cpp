/*
 * Converts between UTF-16 and UTF-8 bytes, joining surrogate pairs one way and splitting them the
 * other.
 */
#include "platform/wide_text_windows.hpp"

#include "text/unicode.hpp"

namespace qw::platform {

std::string wtf8_from_wide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = static_cast<char16_t>(wide[i]);
    // A surrogate without its partner skips the joining and is encoded alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t next = static_cast<char16_t>(wide[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    text::append_utf8(out, unit);
  }
  return out;
}

std::wstring wide_from_utf8(std::string_view utf8) {
  std::wstring out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // This call must move `pos` forward; the loop has no other step.
    const char32_t c = text::next_code_point(utf8, pos);
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

}  // namespace qw::platform
