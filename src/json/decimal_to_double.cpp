#include "json/decimal_to_double.hpp"

#include <array>
#include <cfloat>

namespace qw::json::decimal_to_double {
namespace {

constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Both operands are exact doubles, so one rounded operation is the answer.
// Needs arithmetic in double precision, not a wider one.
std::optional<double> exact_operands(std::uint64_t significand, int exponent) {
  if constexpr (FLT_EVAL_METHOD == 0) {
    if (significand <= std::uint64_t{1} << 53 && exponent >= -22 && exponent <= 22) {
      const auto value = static_cast<double>(significand);
      return exponent < 0 ? value / kExactPowersOfTen[static_cast<std::size_t>(-exponent)]
                          : value * kExactPowersOfTen[static_cast<std::size_t>(exponent)];
    }
  }
  return std::nullopt;
}

constexpr auto kPowersOfFive = [] {
  std::array<std::uint64_t, 28> powers{1};
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 5;
  return powers;
}();

// From 10^-27 to 10^-1, a significand that 5^-exponent divides makes a
// value of the form integer * 2^exponent: one conversion rounds it, and the
// power of two does not.
std::optional<double> dyadic(std::uint64_t significand, int exponent) {
  if (exponent < -27 || exponent > -1) return std::nullopt;
  const std::uint64_t power = kPowersOfFive[static_cast<std::size_t>(-exponent)];
  if (significand % power != 0) return std::nullopt;
  return static_cast<double>(significand / power) / static_cast<double>(std::uint64_t{1} << -exponent);
}

// Where the whole product cannot decide: exact operands, or a dyadic value
// (exactly a double or a halfway point).
std::optional<double> undecided_product_double(bool negative, std::uint64_t significand, int exponent) {
  auto nearest = exact_operands(significand, exponent);
  if (!nearest) nearest = dyadic(significand, exponent);
  if (!nearest) return std::nullopt;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(*nearest) | std::uint64_t{negative} << 63);
}

}  // namespace

// The significand, shifted to a top bit of one, times the truncated
// significand of 10^exponent, in 192 bits: the product lies less than two
// units of its second word below the true one, which decides the rounding
// unless the bits beyond the double's could still carry into them or the
// product lies exactly halfway between two doubles. Then only an exact
// product decides, or the exact operands or a dyadic value.
std::optional<double> open_product_double(bool negative, std::uint64_t significand, int exponent, int shift,
                                          Wide first) {
  const Wide lower = multiply_wide(significand << shift, power_of_ten(exponent).low);
  Wide upper = first;
  upper.low += lower.high;
  upper.high += upper.low < lower.high;
  const ProductTop top = product_top(upper.high);
  // 10^0 to 10^55 are exact in the table, and so is the product.
  const bool exact = exponent >= 0 && exponent <= 55;
  if (!exact && top.beyond == top.beyond_mask && upper.low == ~std::uint64_t{0}) {
    return undecided_product_double(negative, significand, exponent);
  }
  std::uint64_t round_up = top.kept & 1;
  if (round_up != 0 && (top.beyond | upper.low | lower.low) == 0) {
    // Halfway, or, when not exact, perhaps a little above.
    if (!exact) return undecided_product_double(negative, significand, exponent);
    round_up = (top.kept >> 1) & 1;  // to the even one
  }
  return normal_double(negative, top, round_up, exponent, shift);
}

}  // namespace qw::json::decimal_to_double
