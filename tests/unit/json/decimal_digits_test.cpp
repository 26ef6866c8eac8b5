// The digit writers against the C++ library's text of the same values.
#include "json/decimal_digits.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qw::json {
namespace {

// The library's text of `value`, zeros in front up to sixteen digits.
std::string library_sixteen_digits(std::uint64_t value) {
  char text[20];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  const std::string digits(text, end);
  return std::string(16 - digits.size(), '0') + digits;
}

// The words' text, the first digit in the lowest byte of the first word.
void expect_sixteen_digits(std::uint64_t value) {
  constexpr std::uint64_t kGroup = 100'000'000;
  const auto [first, second] =
      sixteen_digits(static_cast<std::uint32_t>(value / kGroup), static_cast<std::uint32_t>(value % kGroup));
  std::string text;
  for (const std::uint64_t word : {first, second}) {
    for (int byte = 0; byte < 8; ++byte) text += static_cast<char>(word >> (8 * byte));
  }
  EXPECT_EQ(text, library_sixteen_digits(value));
}

// Every digit at every place, alone and among nines, catches a lane or a
// byte out of place and a carry from one group into the next.
TEST(SixteenDigitsTest, EveryDigitAtEveryPlace) {
  constexpr std::uint64_t kAllNines = 9'999'999'999'999'999;
  std::uint64_t place = 1;
  for (int at = 0; at < 16; ++at, place *= 10) {
    for (std::uint64_t digit = 0; digit < 10; ++digit) {
      expect_sixteen_digits(digit * place);
      expect_sixteen_digits(kAllNines - (9 - digit) * place);
    }
  }
}

TEST(SixteenDigitsTest, RandomValues) {
  std::mt19937_64 random(23);
  std::uniform_int_distribution<std::uint64_t> values(0, 9'999'999'999'999'999);
  for (int i = 0; i < 100'000; ++i) expect_sixteen_digits(values(random));
}

TEST(DigitCountTest, AroundEveryPowerOfTenAndOfTwo) {
  std::vector<std::uint32_t> values = {0, 0xFFFF'FFFF};
  for (std::uint64_t power = 1; power < (std::uint64_t{1} << 32); power *= 10) {
    for (const std::uint64_t value : {power - 1, power, power + 1}) values.push_back(static_cast<std::uint32_t>(value));
  }
  for (int bits = 1; bits < 32; ++bits) {
    for (const std::uint32_t value : {(1u << bits) - 1, 1u << bits}) values.push_back(value);
  }
  for (const std::uint32_t value : values) EXPECT_EQ(digit_count(value), std::to_string(value).size()) << value;
}

// Every integer one below, at and one above each power of ten, and the
// ends of 64 bits, against the library's text: a length taken one off at a
// change of digit count, or a group written over the bytes before, fails
// here. Bytes past out + 20 stay untouched, as do those before out.
TEST(PutDecimalTest, AroundEveryPowerOfTenAndTheEnds) {
  std::vector<std::uint64_t> values = {0, 1, 0xFFFF'FFFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'FFFE, 0x8000'0000'0000'0000};
  for (std::uint64_t power = 10;; power *= 10) {
    for (const std::uint64_t value : {power - 1, power, power + 1}) values.push_back(value);
    if (power > 0xFFFF'FFFF'FFFF'FFFF / 10) break;
  }
  for (const std::uint64_t value : values) {
    char buffer[48];
    std::memset(buffer, '#', sizeof buffer);
    char* const out = buffer + 8;
    const char* const end = put_decimal(out, value);
    EXPECT_EQ(std::string_view(out, static_cast<std::size_t>(end - out)), std::to_string(value));
    EXPECT_EQ(std::string_view(buffer, 8), "########") << value;
    EXPECT_EQ(std::string_view(out + 20, 20), std::string(20, '#')) << value;
  }
}

#if defined(__SSE2__)
TEST(TextBlockTest, LeadingBytesShiftOutAtEveryCount) {
  const TextBlock digits = sixteen_digits(12'345'678, 90'123'456);
  for (unsigned count = 0; count < 8; ++count) {
    char text[16];
    store(text, without_leading_bytes(digits, count));
    EXPECT_EQ(std::string_view(text, 16), std::string("1234567890123456").substr(count) + std::string(count, '\0'))
        << count;
  }
}
#endif

// The text of a block, byte by byte.
std::string block_text(TextBlock block) {
  char text[16];
  store(text, block);
  return std::string(text, sizeof text);
}

TEST(TextBlockTest, APointGoesInAtEveryPlace) {
  std::mt19937_64 random(31);
  for (int i = 0; i < 100; ++i) {
    const auto high = static_cast<std::uint32_t>(random() % 100'000'000);
    const auto low = static_cast<std::uint32_t>(random() % 100'000'000);
    const TextBlock digits = sixteen_digits(high, low);
    const std::string text = block_text(digits);
    for (unsigned at = 0; at < 16; ++at) {
      EXPECT_EQ(block_text(with_point(digits, at)), text.substr(0, at) + "." + text.substr(at, 15 - at)) << at;
    }
    EXPECT_EQ(block_text(with_point(digits, 16)), text);
  }
}

}  // namespace
}  // namespace qw::json
