#pragma once
// Recognises arguments that look like negative numbers, so that "-5" or
// "-.5" can be the value of an option instead of being taken for an option.

#include <string_view>

namespace qw::cli {

// True when the whole text is "-", then one or more digits, or zero or more
// digits, "." and one or more digits, then at most one line feed. Digits are
// any characters of general category Nd. `text` must be valid UTF-8.
bool is_negative_number(std::string_view text);

}  // namespace qw::cli
