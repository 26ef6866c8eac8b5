/*
 * Checks, trims and lowercases UTF-8 text, with ICU supplying the character properties and case
 * mapping. Trimming decodes one code point at a time and returns a view into the caller's text, so
 * that text must outlive the result. Lowercasing goes through UTF-16, which ICU works on, and
 * back.
 */
#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "text/ascii.hpp"
#include "text/utf8_character.hpp"
#include "text/utf8_validator.hpp"

namespace qw::text {

bool is_valid_utf8(std::string_view bytes) {
  Utf8Validator validator;
  return validator.feed(bytes) && validator.complete();
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, put_utf8(code_point, bytes));
}

bool is_white_space(char32_t code_point) {
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

bool is_decimal_digit(char32_t code_point) {
  return u_charType(static_cast<UChar32>(code_point)) == U_DECIMAL_DIGIT_NUMBER;
}

std::string_view trim_white_space_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // Steps back over continuation bytes to the character's first byte: for U+00A0, stored as C2
    // A0, from A0 to C2.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_white_space(next_code_point(utf8, pos))) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t pos = begin;
    if (!is_white_space(next_code_point(utf8, pos))) break;
    begin = pos;
  }
  return trim_white_space_end(utf8.substr(begin));
}

std::string to_lower(std::string_view utf8) {
  bool ascii_only = true;
  for (char c : utf8) {
    if (static_cast<std::uint8_t>(c) >= 0x80) {
      ascii_only = false;
      break;
    }
  }
  if (ascii_only) return ascii_lower(utf8);
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  // With no destination this only measures the length and leaves a buffer overflow status. ICU
  // calls do nothing when handed a failed status, hence the reset before the next one.
  u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
  std::vector<UChar> source(static_cast<std::size_t>(units));
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), units, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()),
                &status);
  // The empty locale is the root locale: no Turkish or Lithuanian tailoring.
  std::vector<UChar> lowered(source.size() * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t lowered_units =
      u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), source.data(), units,
                   "", &status);
  std::size_t pos = 0;
  const std::u16string_view view(reinterpret_cast<const char16_t*>(lowered.data()),
                                 static_cast<std::size_t>(lowered_units));
  out.reserve(utf8.size());
  while (pos < view.size()) {
    char32_t c = view[pos++];
    if (c >= 0xD800 && c <= 0xDBFF && pos < view.size()) {
      // Joins a surrogate pair: D801 DC28 gives 0x10000 + 0x400 + 0x28 = U+10428.
      c = 0x10000 + ((c - 0xD800) << 10) + (view[pos++] - 0xDC00);
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace qw::text
