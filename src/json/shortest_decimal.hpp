#pragma once
// A double's shortest decimal text, by the Schubfach method of DESIGN.md
// ("Numbers"). The path that decides nearly every double is inline, as the
// writer of an array of doubles takes it for each; the doubles decided
// exactly are in shortest_decimal.cpp.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "json/powers_of_ten.hpp"

namespace qw::json {

// A double's shortest decimal: digits * 10^exponent, the digits without
// trailing zeros (at most 17 of them).
struct ShortestDecimal {
  std::uint64_t digits;
  int exponent;
};

namespace shortest_decimal_parts {

inline constexpr int kSignificandBits = 52;  // stored; the leading one is implied
inline constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kSignificandBits;

__extension__ using Unsigned128 = unsigned __int128;

inline Unsigned128 join(std::uint64_t high, std::uint64_t low) { return static_cast<Unsigned128>(high) << 64 | low; }
inline std::uint64_t high_word(Unsigned128 value) { return static_cast<std::uint64_t>(value >> 64); }

// A double c * 2^q on its way to 4 * value / 10^k: x = 4c * 2^shift times
// `scale` / 2^128, the scale 10^-k * 2^(127 - floor_log2_pow10(-k)) (just
// above it), and 2^q times that power of two 2^(shift - 1).
struct Scaling {
  std::uint64_t c;
  int k;
  bool closer_below;  // the next double down is half as far as the next up
  Wide scale;
  int shift;
  std::uint64_t x;
};

// What a double's binary exponent alone decides of its scaling.
struct ExponentScaling {
  Wide scale;
  int k;
  int shift;
};

constexpr ExponentScaling exponent_scaling(int q, bool closer_below) {
  // 10^k is at most the width of the interval of texts that read back as
  // the double, and 10^(k+1) beyond it.
  const int k = closer_below ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  Wide scale = power_of_ten(-k);
  scale.low += 1;
  scale.high += scale.low == 0;
  return {scale, k, q + floor_log2_pow10(-k) + 1};  // the shift from 1 to 4
}

// The scalings of doubles whose significand is no power of two, by biased
// exponent (the subnormals' 0 as 1): one load, where working one out is a
// chain of multiplications, shifts and a load on every double.
inline constexpr auto kExponentScalings = [] {
  std::array<ExponentScaling, 2047> scalings{};
  for (int biased = 0; biased < 2047; ++biased) {
    scalings[static_cast<std::size_t>(biased)] = exponent_scaling(biased == 0 ? -1074 : biased - 1075, false);
  }
  return scalings;
}();

inline Scaling scaling(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> kSignificandBits);
  const std::uint64_t fraction = bits & (kHiddenBit - 1);
  const std::uint64_t c = biased == 0 ? fraction : fraction | kHiddenBit;
  const int q = biased == 0 ? -1074 : biased - 1075;
  // Where the significand is a power of two the next double down is half
  // as far as the next one up.
  const bool closer_below = fraction == 0 && biased > 1;
  const ExponentScaling exponent =
      closer_below ? exponent_scaling(q, true) : kExponentScalings[static_cast<std::size_t>(biased)];
  return {c, exponent.k, closer_below, exponent.scale, exponent.shift, (4 * c) << exponent.shift};
}

// x * scale: 192 bits.
struct Product {
  std::uint64_t top;
  std::uint64_t middle;
  std::uint64_t low;
};

inline Product multiply(const Wide& scale, std::uint64_t x) {
  const Wide high = multiply_wide(x, scale.high);
  const Wide low = multiply_wide(x, scale.low);
  const std::uint64_t middle = high.low + low.high;
  return {high.high + (middle < high.low), middle, low.low};
}

// How far an end of the interval lies from the double, in x (a power of
// two) and in the product (the scale shifted as far).
struct Offset {
  std::uint64_t x;
  Product product;
};

inline Offset offset(const Wide& scale, int shift) {
  return {std::uint64_t{1} << shift,
          {scale.high >> (64 - shift), scale.high << shift | scale.low >> (64 - shift), scale.low << shift}};
}

// The shortest decimal from s = floor(value / 10^k), tens = floor(s / 10),
// whether the multiple of 10^(k+1) at or below s or the next one lies in
// the interval, and whether s is the text if neither does (else s + 1).
// Which it is varies from double to double at random: all are worked out
// and one is taken by a mask, which the compiler keeps free of branches.
inline ShortestDecimal pick(int k, std::uint64_t s, std::uint64_t tens, bool lower_ten, bool upper_ten, bool lower) {
  const bool coarse = lower_ten | upper_ten;
  const std::uint64_t take_coarse = 0 - static_cast<std::uint64_t>(coarse);
  const std::uint64_t fine = s + !lower;
  std::uint64_t digits = fine ^ ((fine ^ (tens + upper_ten)) & take_coarse);
  int exponent = k + coarse;
  // Only a multiple of 10^(k+1) can end in zeros: s or s + 1 that did
  // would be one, inside. One multiplication by the inverse of 5 modulo
  // 2^64 and a rotation tell the few that do.
  constexpr std::uint64_t kInverseOfFive = 0xCCCC'CCCC'CCCC'CCCD;
  if (std::rotr(digits * kInverseOfFive, 1) <= ~std::uint64_t{0} / 10) [[unlikely]] {
    for (; digits % 10 == 0; digits /= 10) ++exponent;
  }
  return {digits, exponent};
}

// x * scale / 2^128 rounded to odd, from their product: its floor, with
// the lowest bit set when it is not an integer. `scale` lies just above an
// exact one, by at most 2^-127 of it, so an integer shows as a remainder
// of at most x (x is below 2^60); any other product lies far enough from
// every integer for its floor and its remainder to be right.
inline std::uint64_t rounded_to_odd(const Product& product, std::uint64_t x) {
  return product.top | static_cast<std::uint64_t>(product.middle != 0 || product.low > x);
}

inline Product operator+(const Product& a, const Product& b) {
  const Unsigned128 low = join(a.middle, a.low) + join(b.middle, b.low);
  return {a.top + b.top + (low < join(a.middle, a.low)), high_word(low), static_cast<std::uint64_t>(low)};
}

inline Product operator-(const Product& a, const Product& b) {
  const Unsigned128 low = join(a.middle, a.low) - join(b.middle, b.low);
  return {a.top - b.top - (join(a.middle, a.low) < join(b.middle, b.low)), high_word(low),
          static_cast<std::uint64_t>(low)};
}

// The interval decided exactly, for a double where the value or an end,
// times 4 / 10^k, lies less than 2^-63 from an integer (or is one), or
// whose significand is a power of two. Out of line: few doubles need it.
ShortestDecimal exactly(double magnitude);

}  // namespace shortest_decimal_parts

// The decimal with the fewest digits that reads back as `magnitude` (finite
// and above zero), the closest of those to it, the even one of two as close:
// the digits the C++ library's shortest std::to_chars gives. See DESIGN.md,
// "Numbers".
inline ShortestDecimal shortest_decimal(double magnitude) {
  namespace shortest = shortest_decimal_parts;
  const shortest::Scaling scaled = shortest::scaling(magnitude);
  // A significand that is a power of two, whose lower end is closer, is
  // rare among doubles that need converting (the short ones are read and
  // written as decimals): it is decided exactly, and the ends of all others
  // lie as far from the double.
  if (scaled.closer_below) [[unlikely]] return shortest::exactly(magnitude);
  const shortest::Product value = shortest::multiply(scaled.scale, scaled.x);
  // The ends are 4c + 2 and 4c - 2 times 2^shift: their products with the
  // scale are the double's plus or minus the scale shifted, exactly, so one
  // multiplication serves all three.
  const shortest::Offset end = shortest::offset(scaled.scale, scaled.shift + 1);
  // The ends' top 128 bits, in 64.64 fixed point: each less than 2^-63
  // from the exact one. Where neither lies that close to an integer, neither
  // is an integer and each has the floor of its exact one, which decides the
  // comparisons below; the rest is decided exactly. The double's own is
  // taken rounded to odd from the whole product, exact, so that one whose
  // scaled value is an integer (from 2^46 to 2^56) needs no more unless its
  // ends are integers too. See DESIGN.md, "Numbers".
  const shortest::Unsigned128 middle = shortest::join(value.top, value.middle);
  const shortest::Unsigned128 upper = middle + shortest::join(end.product.top, end.product.middle);
  const shortest::Unsigned128 lower = middle - shortest::join(end.product.top, end.product.middle);
  const auto near_integer = [](shortest::Unsigned128 fixed) {
    return static_cast<std::uint64_t>(fixed) + 1 < 3;
  };
  if (near_integer(upper) | near_integer(lower)) [[unlikely]] return shortest::exactly(magnitude);
  // At most one multiple of 10^(k+1) lies in the interval; if one does, it
  // is the shortest. Both ends lie at least 1 from 4 * value / 10^k, so the
  // one at or below s (times 4, the double's) can only be beyond the lower
  // end, the next only beyond the upper. Otherwise s * 10^k or
  // (s + 1) * 10^k, the closer (the even one of two as close): it lies
  // within 1/2 of value / 10^k, and both ends more than 1/2 beyond it
  // (exactly 1/2 only where they are integers, decided exactly), so it is
  // inside.
  const std::uint64_t scaled_value = shortest::rounded_to_odd(value, scaled.x);
  const std::uint64_t s = scaled_value >> 2;
  const std::uint64_t tens = s / 10;
  const bool lower_closer = scaled_value < 4 * s + 3 - (s & 1);
  return shortest::pick(scaled.k, s, tens, shortest::high_word(lower) < 40 * tens,
                        40 * tens + 40 <= shortest::high_word(upper), lower_closer);
}

}  // namespace qw::json
