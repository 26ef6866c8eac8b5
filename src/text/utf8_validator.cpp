#include "text/utf8_validator.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8_character.hpp"

namespace qw::text {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080;

}  // namespace

bool Utf8Validator::feed(std::string_view bytes) {
  scan<false>(bytes.data(), bytes.data() + bytes.size(), '\0');
  return !failed_;
}

std::size_t Utf8Validator::feed_until(std::string_view bytes, char stop) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* at = scan<true>(begin, end, stop);
  // After a failure only the stop is looked for.
  if (failed_) at = std::find(at, end, stop);
  return static_cast<std::size_t>(at - begin);
}

// Checks from `at` on and returns where it stopped: the end, the first
// `stop` when kStops, or the byte that failed.
template <bool kStops>
const char* Utf8Validator::scan(const char* at, const char* end, char stop) {
  // The rest of a character begun in the last piece.
  while (pending_ > 0 && at != end && !failed_) {
    if (kStops && *at == stop) return at;
    failed_ = !take(static_cast<std::uint8_t>(*at));
    if (!failed_) ++at;
  }
  while (at != end && !failed_) {
    // Runs of ASCII other than `stop`, the common case, are passed sixteen
    // or eight bytes at a time, up to the first byte that is not in the
    // block that has one.
#if defined(__SSE2__)
    const __m128i stops = _mm_set1_epi8(stop);
    while (end - at >= 16) {
      __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // A stop's byte becomes 0xFF, marked like a byte beyond ASCII.
      if constexpr (kStops) marks = _mm_or_si128(marks, _mm_cmpeq_epi8(marks, stops));
      const auto marked = static_cast<unsigned>(_mm_movemask_epi8(marks));
      if (marked != 0) {
        at += std::countr_zero(marked);
        break;
      }
      at += 16;
    }
#endif
    if constexpr (!kStops) {
      while (end - at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        if (const std::uint64_t high = word & kHighBits; high != 0) {
          at += (std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high)) / 8;
          break;
        }
        at += 8;
      }
    }
    while (at != end && static_cast<std::uint8_t>(*at) < 0x80 && !(kStops && *at == stop)) ++at;
    if (at == end || (kStops && *at == stop)) break;
    const int length = character_length(at, end);
    if (length == kIllFormed) {
      failed_ = true;
    } else if (length == kUnfinished) {
      // The character goes on in the next piece.
      while (at != end && !failed_) failed_ = !take(static_cast<std::uint8_t>(*at++));
    } else {
      at += length;
    }
  }
  return at;
}

bool Utf8Validator::take(std::uint8_t byte) {
  if (pending_ > 0) {
    if (byte < low_ || byte > high_) return false;
    --pending_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  if (byte < 0x80) return true;
  const auto lead = utf8_lead(byte);
  if (!lead) return false;
  pending_ = lead->continuation_bytes;
  low_ = lead->low;
  high_ = lead->high;
  return true;
}

}  // namespace qw::text
