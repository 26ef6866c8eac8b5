#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "json/powers_of_ten.hpp"

namespace qw::json {
namespace {

// A non-negative integer of any size, as 32-bit limbs, lowest first.
class BigInteger {
 public:
  BigInteger(const Wide& value)
      : limbs_{static_cast<std::uint32_t>(value.low), static_cast<std::uint32_t>(value.low >> 32),
               static_cast<std::uint32_t>(value.high), static_cast<std::uint32_t>(value.high >> 32)} {}

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      carry += std::uint64_t{limb} * factor;
      limb = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  // Its 128 bits from the highest one down (zeros below its lowest), which
  // is the floor of value * 2^(128 - bit_length()).
  Wide top_bits() const {
    Wide top{0, 0};
    const int length = bit_length();
    for (int bit = length - 1; bit >= length - 128; --bit) {
      const std::uint64_t one =
          bit >= 0 ? (limbs_[static_cast<std::size_t>(bit) / 32] >> (bit % 32)) & 1 : 0;
      top = {(top.high << 1) | (top.low >> 63), (top.low << 1) | one};
    }
    return top;
  }

  // The count of bits up to the highest one.
  int bit_length() const {
    for (auto at = limbs_.size(); at-- > 0;) {
      if (limbs_[at] != 0) return static_cast<int>(32 * at) + 32 - std::countl_zero(limbs_[at]);
    }
    return 0;
  }

 private:
  std::vector<std::uint32_t> limbs_;
};

Wide plus_one(Wide value) {
  ++value.low;
  value.high += value.low == 0;
  return value;
}

// Every entry T of 10^k, with e = floor_log2_pow10(k), must be the floor of
// 10^k * 2^(127 - e), checked in integers: for k >= 0 as the top 128 bits
// of 10^k (which has e + 1 bits), for k < 0 as T * 10^-k < 2^(127 - e) <
// (T + 1) * 10^-k (a power of two is never a multiple of 10).
TEST(PowersOfTenTest, EveryEntryIsTheTruncatedPower) {
  for (int k = powers_of_ten::kMinExponent; k <= powers_of_ten::kMaxExponent; ++k) {
    SCOPED_TRACE(k);
    const Wide entry = power_of_ten(k);
    ASSERT_EQ(entry.high >> 63, 1u);
    const int e = floor_log2_pow10(k);
    if (k < 0) {
      BigInteger low(entry), high(plus_one(entry));
      for (int i = 0; i < -k; ++i) {
        low.multiply(10);
        high.multiply(10);
      }
      // T * 10^-k < 2^(127 - e) < (T + 1) * 10^-k
      EXPECT_LE(low.bit_length(), 127 - e);
      EXPECT_GT(high.bit_length(), 127 - e);
      continue;
    }
    BigInteger power(Wide{0, 1});
    for (int i = 0; i < k; ++i) power.multiply(10);
    ASSERT_EQ(power.bit_length(), e + 1);
    const Wide top = power.top_bits();
    EXPECT_EQ(entry.high, top.high);
    EXPECT_EQ(entry.low, top.low);
  }
}

TEST(PowersOfTenTest, LogarithmsOfPowersAreExact) {
  for (int k = -400; k <= 400; ++k) {
    EXPECT_EQ(floor_log2_pow10(k), static_cast<int>(std::floor(k * std::log2(10.0L)))) << k;
  }
  for (int q = -1100; q <= 1100; ++q) {
    EXPECT_EQ(floor_log10_pow2(q), static_cast<int>(std::floor(q * std::log10(2.0L)))) << q;
    EXPECT_EQ(floor_log10_three_quarters_pow2(q),
              static_cast<int>(std::floor(q * std::log10(2.0L) + std::log10(0.75L))))
        << q;
  }
}

}  // namespace
}  // namespace qw::json
