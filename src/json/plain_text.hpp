#pragma once
// Plain text: the bytes a document text carries as they are, printable ASCII
// apart from the quote and the backslash. The reader marks texts made only
// of them, and the writer copies runs of them without a look at each byte.

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qw::json {

inline constexpr char kDelete = 0x7F;

inline constexpr auto kPlainText = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < kDelete; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `at` that is not plain text, the first
// byte's lowest.
inline unsigned not_plain_of_16(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Bytes of 0x80 and above are negative as signed bytes, so "below the
  // space" takes in both the control characters and the non-ASCII bytes.
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
      _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kDelete))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// How many of the 16 bytes at `at` are plain text before the first that is
// not (16 when all are).
inline unsigned plain_prefix_of_16(const char* at) {
  return static_cast<unsigned>(std::countr_zero(not_plain_of_16(at) | 0x10000u));
}

// A bit for each of the 16 bytes at `at` that is a quote. Where a text
// ends is found from these alone, one compare, so what comes after it
// need not wait for the other checks, which only a well predicted branch
// looks at (`plain_up_to_first_quote`).
inline unsigned quotes_of_16(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
}

// Whether, by the masks of one or two blocks, every byte before the first
// quote (every byte, when there is none) is plain text.
inline bool plain_up_to_first_quote(std::uint32_t not_plain, std::uint32_t quotes) {
  return (not_plain & ~quotes & (quotes - 1)) == 0;
}
#endif

// The first byte from `at` on that is not plain text: a quote, a backslash,
// a control character, DEL or a byte of a character beyond ASCII; `end`
// when there is none.
inline const char* find_special(const char* at, const char* end) {
#if defined(__SSE2__)
  for (; end - at >= 16; at += 16) {
    if (const unsigned plain = plain_prefix_of_16(at); plain != 16) return at + plain;
  }
#endif
  while (at != end && kPlainText[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

}  // namespace qw::json
