#include "json/decimal_to_double.hpp"

#include <array>
#include <bit>
#include <cfloat>

#include "json/powers_of_ten.hpp"

namespace qw::json {
namespace {

constexpr int kSignificandBits = 52;  // stored; the leading one is implied
constexpr int kExponentBias = 1023;
constexpr int kMaxBiasedExponent = 2046;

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

// The significand, shifted to a top bit of one, times the truncated
// significand of 10^exponent: the product lies less than two units of its
// second word below the true one, which decides the rounding unless the
// bits beyond the double's could still carry into them or the product lies
// exactly halfway between two doubles. Then only an exact product decides,
// or a value that is exactly a double or a halfway point, as those are
// dyadic.
std::optional<double> scaled_product(std::uint64_t significand, int exponent) {
  if (exponent < powers_of_ten::kMinExponent || exponent > 308) return std::nullopt;
  const int shift = std::countl_zero(significand);
  const std::uint64_t normal = significand << shift;
  const Wide power = power_of_ten(exponent);
  Wide upper = multiply_wide(normal, power.high);
  const Wide lower = multiply_wide(normal, power.low);
  upper.low += lower.high;
  upper.high += upper.low < lower.high;
  // upper.high is at least 2^62; its top 54 bits are the double's and a
  // rounding bit.
  const int top_bit = static_cast<int>(upper.high >> 63);
  const int dropped = 64 - (kSignificandBits + 2) - 1 + top_bit;
  const std::uint64_t beyond_mask = (std::uint64_t{1} << dropped) - 1;
  const std::uint64_t beyond = upper.high & beyond_mask;
  // 10^0 to 10^55 are exact in the table, and so is the product.
  const bool exact = exponent >= 0 && exponent <= 55;
  if (!exact && beyond == beyond_mask && upper.low == ~std::uint64_t{0}) return dyadic(significand, exponent);
  const std::uint64_t kept = upper.high >> dropped;
  std::uint64_t round_up = kept & 1;
  if (round_up != 0 && (beyond | upper.low | lower.low) == 0) {
    // Halfway, or, when not exact, perhaps a little above.
    if (!exact) return dyadic(significand, exponent);
    round_up = (kept >> 1) & 1;  // to the even one
  }
  std::uint64_t mantissa = (kept >> 1) + round_up;
  int biased = 63 + top_bit + floor_log2_pow10(exponent) - shift + kExponentBias;
  if (mantissa == std::uint64_t{1} << (kSignificandBits + 1)) {
    mantissa >>= 1;
    ++biased;
  }
  if (biased < 1 || biased > kMaxBiasedExponent) return std::nullopt;
  const std::uint64_t bits = (static_cast<std::uint64_t>(biased) << kSignificandBits) |
                             (mantissa & ((std::uint64_t{1} << kSignificandBits) - 1));
  return std::bit_cast<double>(bits);
}

}  // namespace

std::optional<double> quick_nearest_double(bool negative, std::uint64_t significand, int exponent) {
  auto nearest = significand == 0 ? std::optional<double>(0.0) : exact_operands(significand, exponent);
  if (!nearest) nearest = scaled_product(significand, exponent);
  if (!nearest) return std::nullopt;
  // Signs come in no order: set without a branch.
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(*nearest) | std::uint64_t{negative} << 63);
}

}  // namespace qw::json
