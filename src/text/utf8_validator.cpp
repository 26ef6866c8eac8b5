#include "text/utf8_validator.hpp"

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
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  // The rest of a character begun in the last piece.
  while (pending_ > 0 && at != end && !failed_) failed_ = !take(static_cast<std::uint8_t>(*at++));
  while (at != end && !failed_) {
    // Runs of ASCII, the common case, are passed sixteen or eight bytes at
    // a time, up to the first byte beyond ASCII in the block that has one.
#if defined(__SSE2__)
    while (end - at >= 16) {
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
      if (high != 0) {
        at += std::countr_zero(high);
        break;
      }
      at += 16;
    }
#endif
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      if (const std::uint64_t high = word & kHighBits; high != 0) {
        at += (std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high)) / 8;
        break;
      }
      at += 8;
    }
    while (at != end && static_cast<std::uint8_t>(*at) < 0x80) ++at;
    if (at == end) break;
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
  return !failed_;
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
