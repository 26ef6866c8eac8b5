#pragma once

#include <cstdint>

namespace qw::json {

// A double's shortest decimal: digits * 10^exponent, the digits without
// trailing zeros (at most 17 of them).
struct ShortestDecimal {
  std::uint64_t digits;
  int exponent;
};

// The decimal with the fewest digits that reads back as `magnitude` (finite
// and above zero), the closest of those to it, the even one of two as close:
// the digits the C++ library's shortest std::to_chars gives. See DESIGN.md,
// "Numbers".
ShortestDecimal shortest_decimal(double magnitude);

}  // namespace qw::json
