#include "json/shortest_decimal.hpp"

namespace qw::json::shortest_decimal_parts {

// Each of the value and the ends rounded to odd, which keeps its
// comparisons with even integers exact. Worked out anew, so that the
// common path need not keep what it takes.
ShortestDecimal exactly(double magnitude) {
  const Scaling scaled = scaling(magnitude);
  const Product value = multiply(scaled.scale, scaled.x);
  const Offset above = offset(scaled.scale, scaled.shift + 1);
  const Offset below = offset(scaled.scale, scaled.shift + 1 - scaled.closer_below);
  const std::uint64_t middle = rounded_to_odd(value, scaled.x);
  const std::uint64_t upper = rounded_to_odd(value + above.product, scaled.x + above.x);
  const std::uint64_t lower = rounded_to_odd(value - below.product, scaled.x - below.x);
  // An even significand's interval holds its ends: they read back to it
  // when ties go to the even one.
  const std::uint64_t open = scaled.c & 1;
  const std::uint64_t s = middle >> 2;
  const std::uint64_t tens = s / 10;
  const bool lower_closer = middle < 4 * s + 3 - (s & 1);
  return pick(scaled.k, s, tens, lower + open <= 40 * tens, 40 * tens + 40 + open <= upper,
              lower_closer & (lower + open <= 4 * s));
}

}  // namespace qw::json::shortest_decimal_parts
