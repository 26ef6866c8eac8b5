#pragma once
// The powers of ten that both conversions between doubles and decimal text
// scale by, as 128-bit significands, and the 64-by-64-bit products they are
// multiplied with. See DESIGN.md, "Numbers".

#include <cstdint>

#include "json/powers_of_ten_table.hpp"

namespace qw::json {

struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};

// The whole product of two 64-bit numbers. Every 64-bit target of GCC and
// Clang has a 128-bit integer type for it.
#ifndef __SIZEOF_INT128__
#error "the number conversions need a 128-bit integer type"
#endif
inline Wide multiply_wide(std::uint64_t a, std::uint64_t b) {
  __extension__ using Unsigned128 = unsigned __int128;
  const Unsigned128 product = static_cast<Unsigned128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}

// floor(log2(10^k)), for |k| up to 400 at least (checked by the tests).
constexpr int floor_log2_pow10(int k) { return (k * 1'741'647) >> 19; }

// floor(log10(2^q)) and floor(log10(3/4 * 2^q)), for |q| up to 1100 at least.
constexpr int floor_log10_pow2(int q) { return (q * 1'262'611) >> 22; }
constexpr int floor_log10_three_quarters_pow2(int q) { return (q * 1'262'611 - 524'031) >> 22; }

// 10^k's significand: floor(10^k * 2^(127 - floor_log2_pow10(k))), in
// [2^127, 2^128); exact for k from 0 to 55. k is within the table's range.
constexpr Wide power_of_ten(int k) {
  const auto& entry = powers_of_ten::kSignificands[k - powers_of_ten::kMinExponent];
  return {entry[0], entry[1]};
}

}  // namespace qw::json
