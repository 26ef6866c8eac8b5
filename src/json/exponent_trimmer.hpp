#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qw::json {

// Boost.JSON's parser gives up on an exponent beyond 2^31, yet such a number
// is valid JSON: zero, or beyond the double range either way. This scanner
// follows JSON text piece by piece (strings, escapes, numbers) and marks the
// exponent digits past the ninth significant one, so the parser can be fed a
// shortened exponent of the same sign and the same outcome: at least 10^8 is
// as far out of range as the real one.
class ExponentTrimmer {
 public:
  struct Step {
    std::size_t keep = 0;  // bytes to pass on to the parser
    std::size_t drop = 0;  // exponent digits to leave out after them
    bool refuse = false;   // a shortened exponent would change the value
  };

  // The next step over `text`; unless refused, keep + drop is never 0 for
  // non-empty text.
  Step next(std::string_view text);

 private:
  // Pass over the rest of a text, or the digits and point of a mantissa, and
  // return where the scan stopped; state_ says where it stands.
  std::size_t scan_string(std::string_view text, std::size_t at);
  std::size_t scan_mantissa(std::string_view text, std::size_t at);

  enum class State : std::uint8_t { kValue, kString, kEscape, kMantissa, kExponentSign, kExponent };

  State state_ = State::kValue;
  std::size_t mantissa_length_ = 0;
  int significant_exponent_digits_ = 0;
};

}  // namespace qw::json
