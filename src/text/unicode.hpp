#pragma once
// Unicode questions the program asks of text, answered by ICU so that every
// part of the program agrees on what a digit, a space or a lower-case letter is.
// All text is UTF-8 in std::string / std::string_view.

#include <optional>
#include <string>
#include <string_view>

#include "text/utf8_character.hpp"

namespace qw::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// General category Nd.
bool is_decimal_digit(char32_t code_point);

// Removes White_Space at both ends / at the end only.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);

// Full, locale-independent lowercase mapping with the Final_Sigma rule
// ("İ" becomes "i̇", a word-final "Σ" becomes "ς"). Input must be valid UTF-8.
std::string to_lower(std::string_view utf8);

}  // namespace qw::text
