// The two conversions between doubles and decimals against the C++
// library's: random bit patterns and decimals (fixed seeds), and the cases
// at the edges of each algorithm.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/decimal_to_double.hpp"
#include "json/json.hpp"
#include "json/powers_of_ten.hpp"
#include "json/shortest_decimal.hpp"

namespace qw::json {
namespace {

// The library's shortest digits of a finite magnitude above zero.
ShortestDecimal library_shortest(double magnitude) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  const std::string_view scientific(text, static_cast<std::size_t>(end - text));
  const auto e_at = scientific.find('e');
  std::uint64_t digits = 0;
  int count = 0;
  for (const char c : scientific.substr(0, e_at)) {
    if (c == '.') continue;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    ++count;
  }
  int exponent = 0;
  const auto exponent_text = scientific.substr(e_at + 1 + (scientific[e_at + 1] == '+'));
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  return {digits, exponent - (count - 1)};
}

void expect_library_digits(double magnitude) {
  const auto expected = library_shortest(magnitude);
  const auto actual = shortest_decimal(magnitude);
  EXPECT_EQ(actual.digits, expected.digits) << std::hexfloat << magnitude;
  EXPECT_EQ(actual.exponent, expected.exponent) << std::hexfloat << magnitude;
}

// What the library reads from significand * 10^exponent: nullopt where it
// says the magnitude is beyond a double's range (zero or infinity).
std::optional<double> library_nearest(bool negative, std::uint64_t significand, int exponent) {
  const std::string text =
      (negative ? "-" : "") + std::to_string(significand) + "e" + std::to_string(exponent);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return std::nullopt;
  return value;
}

// Whenever the fast paths decide, they decide as the library does.
// Returns whether they decided.
bool expect_library_nearest(bool negative, std::uint64_t significand, int exponent) {
  const auto quick = quick_nearest_double(negative, significand, exponent);
  if (!quick) return false;
  const auto expected = library_nearest(negative, significand, exponent);
  EXPECT_TRUE(expected.has_value()) << significand << "e" << exponent;
  if (expected) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*quick), std::bit_cast<std::uint64_t>(*expected))
        << (negative ? "-" : "") << significand << "e" << exponent;
  }
  return true;
}

// A double's significand and exponent as the text a reader would split
// them from: digits without a point, at most 19 of them.
struct DecimalText {
  std::uint64_t significand;
  int exponent;
};

DecimalText split(std::string_view scientific) {
  const auto e_at = scientific.find('e');
  DecimalText decimal{0, 0};
  int fraction_digits = 0;
  bool after_point = false;
  for (const char c : scientific.substr(0, e_at)) {
    if (c == '.') {
      after_point = true;
      continue;
    }
    decimal.significand = decimal.significand * 10 + static_cast<std::uint64_t>(c - '0');
    fraction_digits += after_point;
  }
  const auto exponent_text = scientific.substr(e_at + 1 + (scientific[e_at + 1] == '+'));
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), decimal.exponent);
  decimal.exponent -= fraction_digits;
  return decimal;
}

bool is_normal_or_zero(double value) { return std::isnormal(value) || value == 0; }

TEST(ShortestDecimalTest, RandomBitPatternsGiveTheLibrarysDigits) {
  std::mt19937_64 random(23);
  for (int i = 0; i < 200'000; ++i) {
    const double value = std::bit_cast<double>(random() & 0x7FFF'FFFF'FFFF'FFFF);
    if (!std::isfinite(value) || value == 0) continue;
    expect_library_digits(value);
  }
}

// The scale of every binary exponent, subnormals' included, is taken from
// a table by that exponent: a few significands at each of them.
TEST(ShortestDecimalTest, DoublesOfEveryBinaryExponentGiveTheLibrarysDigits) {
  std::mt19937_64 random(31);
  constexpr std::uint64_t kFractionBits = (std::uint64_t{1} << 52) - 1;
  for (std::uint64_t biased = 0; biased < 2047; ++biased) {
    for (const std::uint64_t fraction : {std::uint64_t{1}, std::uint64_t{3}, kFractionBits, random() & kFractionBits}) {
      expect_library_digits(std::bit_cast<double>(biased << 52 | fraction));
    }
  }
}

TEST(ShortestDecimalTest, EdgesGiveTheLibrarysDigits) {
  constexpr auto kLimits = std::numeric_limits<double>{};
  for (const double value : {kLimits.denorm_min(), 2 * kLimits.denorm_min(), 3 * kLimits.denorm_min(),
                             kLimits.min(), std::nextafter(kLimits.min(), 0.0),
                             std::nextafter(kLimits.min(), 1.0), kLimits.max(),
                             std::nextafter(kLimits.max(), 0.0), 1.0, 0.1, 0.3, 1e23, 9007199254740992.0,
                             9007199254740994.0, 123456789012345680.0, 5e-324, 1.7976931348623157e308,
                             8.98846567431158e307, 2.2250738585072014e-308, 4.9406564584124654e-324}) {
    expect_library_digits(value);
  }
  // Every power of two, where the interval below is half the one above,
  // its neighbours, and every power of ten in range with its neighbours.
  for (int q = -1074; q <= 1023; ++q) {
    const double power = std::ldexp(1.0, q);
    for (const double value : {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)}) {
      if (std::isfinite(value) && value != 0) expect_library_digits(value);
    }
  }
  for (int k = -323; k <= 308; ++k) {
    const double power = *library_nearest(false, 1, k);
    for (const double value : {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)}) {
      if (std::isfinite(value) && value != 0) expect_library_digits(value);
    }
  }
  // Integers, whose digits end in zeros from 2^53 on.
  for (std::uint64_t n = 1; n < 100'000; n += 7) expect_library_digits(static_cast<double>(n));
  for (int bits = 50; bits < 64; ++bits) {
    for (std::uint64_t n = (std::uint64_t{1} << bits) - 50; n < (std::uint64_t{1} << bits) + 50; ++n) {
      expect_library_digits(static_cast<double>(n));
    }
  }
}

TEST(ShortestDecimalTest, DoublesNextToIntegersOnTheDecimalScaleGiveTheLibrarysDigits) {
  // From about 2^46 to 2^56 a double, or an end of its interval, scaled to
  // the digits of its shortest text is mostly an integer (decided exactly),
  // and so it is with significands that end in zero bits anywhere: random
  // significands there, cut after a random count of bits, at every exponent
  // around them and the subnormal ones.
  std::mt19937_64 random(37);
  for (int exponent = -1074; exponent < 1024; exponent += exponent < -1000 || (exponent > 30 && exponent < 70) ? 1 : 7) {
    for (int i = 0; i < 40; ++i) {
      const std::uint64_t significand = (random() >> 11) & ~((std::uint64_t{1} << (random() % 53)) - 1);
      const double value = std::ldexp(static_cast<double>(significand | (std::uint64_t{1} << 52)), exponent - 52);
      if (std::isfinite(value) && value != 0) expect_library_digits(value);
    }
  }
}

TEST(QuickNearestDoubleTest, ShortestTextsOfRandomDoublesReadBack) {
  std::mt19937_64 random(24);
  for (int i = 0; i < 200'000; ++i) {
    const auto bits = random();
    const double value = std::bit_cast<double>(bits);
    if (!std::isfinite(value)) continue;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const std::string_view shortest(text, static_cast<std::size_t>(end - text));
    const auto negative = shortest[0] == '-';
    const auto [significand, exponent] = split(shortest.substr(negative));
    const auto quick = quick_nearest_double(negative, significand, exponent);
    // Only subnormal doubles are left to the library (zero is exact).
    ASSERT_EQ(quick.has_value(), is_normal_or_zero(value)) << shortest;
    if (quick) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*quick), bits) << shortest;
    }
  }
}

TEST(QuickNearestDoubleTest, RandomDecimalsReadAsTheLibraryReadsThem) {
  std::mt19937_64 random(25);
  std::uniform_int_distribution<int> digit_counts(1, 19);
  std::uniform_int_distribution<int> exponents(-360, 330);
  for (int i = 0; i < 200'000; ++i) {
    std::uint64_t significand = random() % 10;
    for (int digits = digit_counts(random); digits > 1; --digits) significand = significand * 10 + random() % 10;
    const int exponent = exponents(random);
    const bool decided = expect_library_nearest(i % 2 == 1, significand, exponent);
    // Only results beyond the normal range go to the library, bar rare
    // products next to a rounding boundary that random digits never hit.
    const auto expected = library_nearest(false, significand, exponent);
    if (expected && is_normal_or_zero(*expected)) {
      EXPECT_TRUE(decided) << significand << "e" << exponent;
    }
  }
}

// Texts just beside the point halfway between two doubles, and exactly on
// it: the rounding bits of the product are all ones or all zeros there.
TEST(QuickNearestDoubleTest, TextsBesideHalfwayPointsReadAsTheLibraryReadsThem) {
  if constexpr (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no wider long double";
  std::mt19937_64 random(26);
  for (int i = 0; i < 50'000; ++i) {
    const double low = std::bit_cast<double>(random() % 0x7FE0'0000'0000'0000 + 0x0010'0000'0000'0000);
    const long double halfway = (static_cast<long double>(low) + std::nextafter(low, HUGE_VAL)) / 2;
    for (const int precision : {15, 16, 17, 18}) {
      char text[48];
      const auto end =
          std::to_chars(text, text + sizeof text, halfway, std::chars_format::scientific, precision).ptr;
      const auto [significand, exponent] = split(std::string_view(text, end));
      expect_library_nearest(false, significand, exponent);
    }
  }
}

// The first product of the significand and the power's high word decides
// unless its lowest 9 bits are all ones or all zeros: decimals on both sides
// of that edge, from either path, read as the library reads them.
TEST(QuickNearestDoubleTest, ProductsAtTheEdgeOfTheFirstWordReadAsTheLibraryReadsThem) {
  std::mt19937_64 random(27);
  std::uniform_int_distribution<int> exponents(powers_of_ten::kMinExponent, 308);
  int found = 0;
  for (int i = 0; i < 2'000'000 && found < 4'000; ++i) {
    const std::uint64_t significand = random() >> (random() % 12);
    const int exponent = exponents(random);
    if (significand == 0) continue;
    const auto shift = std::countl_zero(significand);
    const std::uint64_t low_bits = multiply_wide(significand << shift, power_of_ten(exponent).high).high & 0x1FF;
    if (low_bits > 1 && low_bits < 0x1FE) continue;
    ++found;
    expect_library_nearest(i % 2 == 1, significand, exponent);
  }
  EXPECT_EQ(found, 4'000);
}

TEST(QuickNearestDoubleTest, HardCasesReadAsTheLibraryReadsThem) {
  for (const auto [significand, exponent] : {
           DecimalText{9007199254740993, 0},   // 2^53 + 1: halfway, to even
           DecimalText{9007199254740995, 0},   // halfway, up to even
           DecimalText{90071992547409930, -1},
           DecimalText{1, 23}, DecimalText{1, 22}, DecimalText{9007199254740992, 22},
           DecimalText{9007199254740993, 22}, DecimalText{1, -22}, DecimalText{1, -23},
           DecimalText{5, -324}, DecimalText{49406564584124654, -340},   // subnormal: the library's
           DecimalText{22250738585072014, -324}, DecimalText{22250738585072011, -324},
           DecimalText{17976931348623157, 292}, DecimalText{17976931348623158, 292},
           DecimalText{17976931348623159, 292},                          // rounds beyond the range
           DecimalText{898846567431158, 293}, DecimalText{18446744073709551615u, 0},
           DecimalText{18446744073709551615u, -342}, DecimalText{18446744073709551615u, 289},
           DecimalText{1, 308}, DecimalText{1, 309}, DecimalText{1, -342}, DecimalText{1, -343},
           DecimalText{2470328229206232720, -342},                       // halfway to the smallest subnormal
           DecimalText{7450580596923828125, -27},                        // 2^-27 exactly
           DecimalText{1000000000000000000, -18}, DecimalText{4503599627370496, -16},
           DecimalText{10000000000000000, 0}, DecimalText{2, -1}}) {
    for (const bool negative : {false, true}) expect_library_nearest(negative, significand, exponent);
  }
  EXPECT_EQ(quick_nearest_double(false, 0, 500), 0.0);
  EXPECT_TRUE(std::signbit(*quick_nearest_double(true, 0, -500)));
  // The range: refused beyond it, rounded below it, both by the library.
  EXPECT_FALSE(quick_nearest_double(false, 17976931348623159, 292).has_value());
  EXPECT_FALSE(quick_nearest_double(false, 1, 309).has_value());
  EXPECT_FALSE(quick_nearest_double(false, 1, -330).has_value());
}

// The reader takes digits eight at a time: every count of them before and
// after the point, with and without an exponent, reads as the library reads
// the text.
TEST(ReadNumberTest, DigitsOfEveryCountReadAsTheLibraryReadsThem) {
  const std::string digits = "9876543210123456789012345";
  for (std::size_t whole = 0; whole <= 22; ++whole) {
    for (std::size_t fraction = 0; fraction <= 22; ++fraction) {
      for (const std::string_view exponent : {"", "e5", "E-17", "e+280", "e-330"}) {
        std::string text = whole == 0 ? "0" : digits.substr(0, whole);
        if (fraction != 0) text += "." + std::string(fraction / 2, '0') + digits.substr(3, fraction - fraction / 2);
        text += exponent;
        const auto document = read_document(text);
        ASSERT_TRUE(document.has_value()) << text;
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const Node root = document->root();
        const double read = root.kind() == Kind::number ? root.as_double()
                                                        : static_cast<double>(root.as_unsigned());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected)) << text;
      }
    }
  }
}

// An integer is exact up to 2^64 - 1 (and down to -2^63); one of 20 digits
// is so only from 10^19 on and beginning with 1, and beyond 2^64 it wraps
// around to less than 10^19. Others are doubles.
TEST(ReadNumberTest, IntegersOfTwentyDigitsAreExactUpTo2To64) {
  for (const std::string_view text :
       {"9999999999999999999", "10000000000000000000", "18446744073709551615", "18446744073709551616",
        "19999999999999999999", "20000000000000000000", "28446744073709551615", "36893488147419103232",
        "99999999999999999999", "100000000000000000000", "-9223372036854775808", "-9223372036854775809",
        "-10000000000000000000", "-18446744073709551615"}) {
    const auto document = read_document(text);
    ASSERT_TRUE(document.has_value()) << text;
    const Node root = document->root();
    std::uint64_t exact = 0;
    const auto digits = text.substr(text.front() == '-');
    const bool fits = std::from_chars(digits.data(), digits.data() + digits.size(), exact).ec == std::errc{} &&
                      (text.front() != '-' || exact <= std::uint64_t{1} << 63);
    if (!fits) {
      double expected = 0;
      std::from_chars(text.data(), text.data() + text.size(), expected);
      ASSERT_EQ(root.kind(), Kind::number) << text;
      EXPECT_EQ(root.as_double(), expected) << text;
    } else if (text.front() == '-') {
      ASSERT_EQ(root.kind(), Kind::negative_integer) << text;
      EXPECT_EQ(root.as_negative(), static_cast<std::int64_t>(0 - exact)) << text;
    } else {
      ASSERT_EQ(root.kind(), Kind::unsigned_integer) << text;
      EXPECT_EQ(root.as_unsigned(), exact) << text;
    }
  }
}

// Leading zeros leave the count of significant digits; digits of an
// integer part beyond 19 stay in it, even where they wrap to zero (2^64,
// 10 * 2^63). The zeros after "0." are counted a word at a time: with 20
// digits after them, which wrap around 64 bits, a count one too many would
// take the wrapped digits as exact.
TEST(ReadNumberTest, LongAndZeroLedTextsReadAsTheLibraryReadsThem) {
  std::vector<std::string> texts = {
      "18446744073709551616.5", "-922337203685477580860.30000000000000004", "18446744073709551616e-3",
      "0.00000000000000000000001234567890123456789", "0.000000000000000000000000000000000000000000001e-290",
      "-0.0000000000000000000000000000000000000000000000000000000000000000000000000000000001",
      "100000000000000000000000000000000000000000.0000000000000000000000000000000000001"};
  for (std::size_t zeros = 0; zeros <= 20; ++zeros) {
    for (const std::string_view digits : {"98765432109876543210", "98765432109876543210e-3", "0", "00000000e5"}) {
      texts.push_back("-0." + std::string(zeros, '0') + std::string(digits));
    }
  }
  for (const std::string& text : texts) {
    const auto document = read_document(text);
    ASSERT_TRUE(document.has_value()) << text;
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(document->root().as_double()), std::bit_cast<std::uint64_t>(expected))
        << text;
  }
}

}  // namespace
}  // namespace qw::json
