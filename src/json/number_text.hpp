#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "json/document.hpp"

namespace qw::json {

// The value of a number's text (valid JSON grammar) that is not kept as an
// exact integer: the decimal itself when it has at most 15 significant digits
// and an exponent that fits a byte (then its digits are exactly the shortest
// text of the nearest double), otherwise the correctly rounded double. A
// magnitude too small for a double is zero of the same sign; nullopt when it
// is too large, which the reader refuses rather than turning into infinity.
std::optional<std::variant<Decimal, double>> inexact_number(std::string_view text);

// The correctly rounded double of a number's text (valid JSON grammar), for
// a number known not to be a short decimal; the same rules as above.
std::optional<double> nearest_double(std::string_view text);

}  // namespace qw::json
