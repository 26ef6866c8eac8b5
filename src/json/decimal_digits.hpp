#pragma once
// The decimal digits of an unsigned integer, made eight at a time in one
// word: no division loop, and the groups of a long number are made
// independently of each other.

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qw::json {

// The eight digits of `value` (below 10^8, leading zeros included) as
// their values 0 to 9, one a byte, the first digit in the lowest byte.
inline std::uint64_t eight_digits(std::uint32_t value) {
  // Halves of four digits, then quarters of two, then single digits, each
  // split done in every lane at once by multiplying with a reciprocal.
  std::uint64_t halves = (value / 10'000) | (std::uint64_t{value % 10'000} << 32);
  const std::uint64_t hundreds = ((halves * 10'486) >> 20) & 0x0000'007F'0000'007F;
  const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F'000F'000F'000F;
  return tens | ((quarters - tens * 10) << 8);
}

inline constexpr std::uint64_t kZeroDigits = 0x3030'3030'3030'3030;

// Writes eight digits; `value` is below 10^8.
inline char* put_eight_digits(char* out, std::uint32_t value) {
  const std::uint64_t text = eight_digits(value) | kZeroDigits;
  std::memcpy(out, &text, sizeof text);
  return out + 8;
}

// Sixteen bytes of text, in a register (two words without SSE2, the first
// byte in the lowest byte of the first word on a little-endian machine).
#if defined(__SSE2__)
using TextBlock = __m128i;
#else
struct TextBlock {
  std::uint64_t first;
  std::uint64_t second;
};
#endif

// The sixteen digits of high * 10^8 + low (both below 10^8, leading zeros
// included). With SSE2 the four groups of four digits, their pairs and
// then their digits are split in all lanes at once, each division by a
// constant done as a multiplication by its reciprocal:
// x / 10^4 = x * 0xD1B71759 / 2^45 below 2^32, x / 100 = x * 5243 / 2^19
// below 10^4, x / 10 = x * 6554 / 2^16 below 100.
inline TextBlock sixteen_digits(std::uint32_t high, std::uint32_t low) {
#if defined(__SSE2__)
  // The first eight digits in the lower half, as the text has them first.
  const __m128i halves = _mm_set_epi32(0, static_cast<int>(low), 0, static_cast<int>(high));
  const __m128i fours_high = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi32(static_cast<int>(0xD1B7'1759))), 45);
  const __m128i fours_low = _mm_sub_epi32(halves, _mm_mul_epu32(fours_high, _mm_set1_epi32(10'000)));
  const __m128i fours = _mm_or_si128(fours_high, _mm_slli_epi64(fours_low, 32));
  const __m128i pairs_high = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
  // pairs_high * 100 in each 32-bit lane (its upper half is zero) by a
  // multiply-add, which stays one instruction where a product with a
  // constant would become shifts and additions.
  const __m128i pairs_low = _mm_sub_epi32(fours, _mm_madd_epi16(pairs_high, _mm_set1_epi32(100)));
  const __m128i pairs = _mm_or_si128(pairs_high, _mm_slli_epi32(pairs_low, 16));
  const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
  // The tens in the low byte, the ones, pairs - 10 * tens, in the high:
  // pairs * 256 - tens * (10 * 256 - 1).
  const __m128i digits = _mm_sub_epi16(_mm_slli_epi16(pairs, 8), _mm_mullo_epi16(tens, _mm_set1_epi16(10 * 256 - 1)));
  return _mm_add_epi8(digits, _mm_set1_epi8('0'));
#else
  return {eight_digits(high) | kZeroDigits, eight_digits(low) | kZeroDigits};
#endif
}

#if defined(__SSE2__)
// For each place of a point in a block (0 to 16), the bytes that stay, the
// bytes that come from one earlier, and the point: three loads where the
// masks' compares with the place, spread to every byte, took twice the
// steps.
struct PointMasks {
  alignas(16) std::array<unsigned char, 16> kept;
  alignas(16) std::array<unsigned char, 16> moved;
  alignas(16) std::array<unsigned char, 16> point;
};

inline constexpr auto kPointMasks = [] {
  std::array<PointMasks, 17> masks{};
  for (unsigned at = 0; at <= 16; ++at) {
    for (unsigned i = 0; i < 16; ++i) {
      masks[at].kept[i] = i < at ? 0xFF : 0;
      masks[at].moved[i] = i > at ? 0xFF : 0;
      masks[at].point[i] = i == at ? '.' : 0;
    }
  }
  return masks;
}();
#endif

// The block with a point at byte `at` (0 to 15), the bytes from there on
// one later and the last left out; at 16 the block as it is.
inline TextBlock with_point(TextBlock block, unsigned at) {
#if defined(__SSE2__)
  const PointMasks& masks = kPointMasks[at];
  const auto mask = [](const std::array<unsigned char, 16>& bytes) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.data()));
  };
  const __m128i before = _mm_and_si128(mask(masks.kept), block);
  const __m128i after = _mm_and_si128(mask(masks.moved), _mm_slli_si128(block, 1));
  return _mm_or_si128(_mm_or_si128(before, after), mask(masks.point));
#else
  __extension__ using Unsigned128 = unsigned __int128;
  const Unsigned128 text = static_cast<Unsigned128>(block.second) << 64 | block.first;
  const Unsigned128 place = Unsigned128{1} << (8 * (at & 15));
  const Unsigned128 kept = at >= 16 ? ~Unsigned128{0} : place - 1;
  const Unsigned128 dot = at >= 16 ? 0 : place * '.';
  const Unsigned128 result = (text & kept) | (text & ~kept) << 8 | dot;
  return {static_cast<std::uint64_t>(result), static_cast<std::uint64_t>(result >> 64)};
#endif
}

#if defined(__SSE2__)
// The block without its first `count` bytes (0 to 7), zeros shifted in
// last: each half shifted by the count's bits, the upper half's low bytes
// carried into the lower one (a shift by 64 or more gives zero).
inline __m128i without_leading_bytes(__m128i block, unsigned count) {
  const __m128i shifted = _mm_srl_epi64(block, _mm_cvtsi32_si128(static_cast<int>(8 * count)));
  const __m128i carried = _mm_sll_epi64(_mm_srli_si128(block, 8), _mm_cvtsi32_si128(static_cast<int>(64 - 8 * count)));
  return _mm_or_si128(shifted, carried);
}
#endif

inline void store(char* out, TextBlock block) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
#else
  std::memcpy(out, &block.first, 8);
  std::memcpy(out + 8, &block.second, 8);
#endif
}

// The text of `value` (below 10^8) without leading zeros: in the low
// `length` bytes of `text`, the first digit in the lowest byte; the bytes
// above are zero.
struct ShortDigits {
  std::uint64_t text;
  unsigned length;
};

// How many digits `value` has (at least 1), from its count of bits and a
// table, so that it does not wait for the digits: the upper half of
// value + kDigitCountStep[bits] holds the count of the smallest number of
// those bits, and one more carried in from the lower half once value reaches
// the power of ten that has those bits, if one does.
inline constexpr auto kDigitCountStep = [] {
  std::array<std::uint64_t, 33> steps{};
  std::uint64_t power = 10;
  unsigned below = 1;  // the count of digits of numbers of fewer bits
  for (unsigned bits = 0; bits <= 32; ++bits) {
    // Numbers of `bits` bits: from 2^(bits - 1) to 2^bits - 1.
    const std::uint64_t limit = bits == 0 ? 1 : std::uint64_t{1} << bits;
    if (bits > 0 && (std::uint64_t{1} << (bits - 1)) >= power) {
      power *= 10;
      ++below;
    }
    steps[bits] = (std::uint64_t{below} << 32) + (power < limit ? (std::uint64_t{1} << 32) - power : 0);
  }
  return steps;
}();

inline unsigned digit_count(std::uint32_t value) {
  return static_cast<unsigned>((value + kDigitCountStep[static_cast<unsigned>(std::bit_width(value))]) >> 32);
}

inline ShortDigits short_digits(std::uint32_t value) {
  // Leading zeros are the low bytes before the first digit.
  const unsigned length = digit_count(value);
  return {(eight_digits(value) | kZeroDigits) >> (8 * (8 - length)), length};
}

// Writes `value` (below 10^8) without leading zeros.
inline char* put_leading_digits(char* out, std::uint32_t value) {
  const auto [text, length] = short_digits(value);
  std::memcpy(out, &text, sizeof text);
  return out + length;
}

// "00" to "99": the two digits of each number below 100.
inline constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the decimal text of `value` (above 99) at `out` and returns its
// end. The bytes up to out + 20 may be overwritten past that end.
inline char* put_long_decimal(char* out, std::uint64_t value) {
  if constexpr (std::endian::native != std::endian::little) {
    return std::to_chars(out, out + 20, value).ptr;
  }
  constexpr std::uint64_t kGroup = 100'000'000;
  if (value < kGroup) return put_leading_digits(out, static_cast<std::uint32_t>(value));
  if (value < kGroup * kGroup) {
    const auto high = static_cast<std::uint32_t>(value / kGroup);
    const auto low = static_cast<std::uint32_t>(value - std::uint64_t{high} * kGroup);
#if defined(__SSE2__)
    // All sixteen digits in one block, its leading zeros shifted out: the
    // count of digits comes from `high` alone, beside the digits' chain.
    const unsigned zeros = 8 - digit_count(high);
    store(out, without_leading_bytes(sixteen_digits(high, low), zeros));
    return out + 16 - zeros;
#else
    out = put_leading_digits(out, high);
    return put_eight_digits(out, low);
#endif
  }
  // Up to four leading digits, then sixteen in one block.
  const std::uint64_t leading = value / (kGroup * kGroup);
  const std::uint64_t low = value - leading * (kGroup * kGroup);
  out = put_leading_digits(out, static_cast<std::uint32_t>(leading));
  const std::uint64_t high = low / kGroup;
  store(out, sixteen_digits(static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(low - high * kGroup)));
  return out + 16;
}

// Writes the decimal text of `value` at `out` and returns its end. The
// bytes up to out + 20 may be overwritten past that end. Numbers below 100
// (levels, counts, small ids), most of a reply's integers, are two bytes of
// a table: the eight digits' word would make them through a chain of
// multiplications.
inline char* put_decimal(char* out, std::uint64_t value) {
  if (value >= 100) return put_long_decimal(out, value);
  const bool two = value >= 10;
  std::memcpy(out, kDigitPairs.data() + 2 * value + !two, 2);
  return out + 1 + two;
}

}  // namespace qw::json
