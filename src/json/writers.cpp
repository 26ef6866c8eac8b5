#include "json/writers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/decimal_digits.hpp"
#include "json/member_order.hpp"
#include "json/plain_text.hpp"
#include "json/shape_table.hpp"
#include "json/shortest_decimal.hpp"
#include "text/ascii.hpp"
#include "text/utf8_character.hpp"

namespace qw::json {
namespace {

constexpr std::string_view kHex = text::kLowerHexDigits;
constexpr std::size_t kBufferSize = 32 * 1024;
// Room for any number (with the blocks a decimal or a double's digits are
// written in) or literal; texts take their room in steps of their own.
constexpr std::size_t kScalarRoom = 48;

// The bytes a text carries as they are: in the document writer plain text,
// in the request writer also DEL and every byte beyond ASCII.
template <bool kAscii>
constexpr auto kPlain = [] {
  std::array<bool, 256> plain = kPlainText;
  if constexpr (!kAscii) {
    for (int byte = kDelete; byte < 0x100; ++byte) plain[byte] = true;
  }
  return plain;
}();

// The text being written: gathered in a buffer, appended to the caller's text
// when that fills, or with a spill handed to it straight from the buffer.
class Sink {
 public:
  Sink(std::string& text, const Spill* spill) : text_(text), spill_(spill) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Where to write at least `count` more bytes (at most the buffer's size),
  // up to limit(); commit() then says how far was written.
  char* room(std::size_t count) {
    if (static_cast<std::size_t>(buffer_ + kBufferSize - at_) < count) flush();
    return at_;
  }
  const char* limit() const { return buffer_ + kBufferSize; }
  void commit(char* written_to) { at_ = written_to; }

  void put(char c) { *room(1) = c; ++at_; }

  // Moves what is buffered to the caller's text, or to the spill while the
  // text is written (the caller's text, if any, goes first).
  void flush() {
    const std::string_view buffered(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
    if (spill_ == nullptr) {
      text_.append(buffered);
      return;
    }
    if (!text_.empty()) {
      (*spill_)(text_);
      text_.clear();
    }
    (*spill_)(buffered);
  }
  // Moves what is buffered to the caller's text: the end of the text is
  // left to the caller.
  void finish() {
    text_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
  }

 private:
  std::string& text_;
  const Spill* spill_;
  char* at_ = buffer_;
  char buffer_[kBufferSize];
};

// Each byte's two hex digits, the high one first in memory.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (unsigned byte = 0; byte < pairs.size(); ++byte) pairs[byte] = {kHex[byte >> 4], kHex[byte & 0xF]};
  return pairs;
}();

// "\\u" and the four hex digits of a UTF-16 code unit, stored as one word
// of 8 bytes: the two after the escape are left to what follows. The digits
// are two pairs from a table, fewer steps than making them.
char* write_u_escape(char* out, unsigned unit) {
  char escape[8] = {'\\', 'u'};
  std::memcpy(escape + 2, kHexPairs[(unit >> 8) & 0xFF].data(), 2);
  std::memcpy(escape + 4, kHexPairs[unit & 0xFF].data(), 2);
  std::memcpy(out, escape, sizeof escape);
  return out + 6;
}

// The escapes of the bytes below 0x80 that a text does not carry as they
// are (in the request writer all but DEL), each with its length: one copy
// of 8 bytes and no branch on which escape it is, as texts mix quotes,
// line feeds and tabs. Bytes carried as they are have none.
struct ShortEscape {
  std::array<char, 8> text{};
  std::uint8_t length = 0;
};
constexpr auto kShortEscapes = [] {
  std::array<ShortEscape, 0x80> escapes{};
  for (unsigned byte = 0; byte < escapes.size(); ++byte) {
    if (kPlainText[byte]) continue;
    ShortEscape& escape = escapes[byte];
    const auto two = [&escape](char c) {
      escape.text = {'\\', c};
      escape.length = 2;
    };
    switch (byte) {
      case '"': two('"'); break;
      case '\\': two('\\'); break;
      case '\b': two('b'); break;
      case '\t': two('t'); break;
      case '\n': two('n'); break;
      case '\f': two('f'); break;
      case '\r': two('r'); break;
      default:
        escape.text = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        escape.length = 6;
    }
  }
  return escapes;
}();

// Room for one step of writing a text: a block of kPlainStep bytes, of
// which up to all but one are carried as they are, then an escape or a run
// of characters beyond ASCII of one length (up to kRunStores bytes stored,
// escape_run).
constexpr std::size_t kPlainStep = 16;
constexpr std::size_t kRunStores = 50;
constexpr std::size_t kTextStep = kPlainStep + kRunStores;

// A character beyond ASCII as one escape or, above U+FFFF, a surrogate
// pair of them.
char* write_escaped_character(char* out, char32_t code_point) {
  if (code_point < 0x10000) return write_u_escape(out, code_point);
  const char32_t offset = code_point - 0x10000;
  out = write_u_escape(out, 0xD800 + (offset >> 10));
  return write_u_escape(out, 0xDC00 + (offset & 0x3FF));
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `at` that begins a character of
// kLength bytes as text::sequence_length reads a lead: 80..DF two, E0..EF
// three, F0..FF four. As signed bytes those are -128..-33, -32..-17 and
// -16..-1.
template <std::size_t kLength>
unsigned leads_of_16(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i leads;
  if constexpr (kLength == 2) {
    leads = _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32));
  } else if constexpr (kLength == 3) {
    leads = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-33)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(-16)));
  } else {
    leads = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-17)), _mm_cmplt_epi8(bytes, _mm_setzero_si128()));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(leads));
}

// The escapes of eight UTF-16 code units, stored one after another from
// `out`: 6 bytes each, and 2 more past the last. The units' digits are made
// all at once, each unit's two pairs of nibbles (one a byte) turned into
// digits by a compare and two additions, and each escape stored as a word
// of 8 bytes from the unit's lanes, in order, so that each overwrites the
// last two bytes of the one before.
[[gnu::always_inline]] inline void store_u_escapes(char* out, __m128i units) {
  const __m128i nibble = _mm_set1_epi16(0x0F);
  const __m128i high = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_and_si128(units, _mm_set1_epi16(0x0F00)));
  const __m128i low = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 4), nibble),
                                   _mm_slli_epi16(_mm_and_si128(units, nibble), 8));
  const auto digits = [](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  const __m128i high_digits = digits(high);
  const __m128i low_digits = digits(low);
  const __m128i prefix = _mm_set1_epi16(static_cast<short>('\\' | 'u' << 8));
  // Each unit's "\\u" and high digits in 32 bits, its low digits (twice) in
  // the 32 after them: a word of 8 bytes, of which the first 6 count.
  const __m128i heads[2] = {_mm_unpacklo_epi16(prefix, high_digits), _mm_unpackhi_epi16(prefix, high_digits)};
  const __m128i tails[2] = {_mm_unpacklo_epi16(low_digits, low_digits), _mm_unpackhi_epi16(low_digits, low_digits)};
  const __m128i escapes[4] = {_mm_unpacklo_epi32(heads[0], tails[0]), _mm_unpackhi_epi32(heads[0], tails[0]),
                              _mm_unpacklo_epi32(heads[1], tails[1]), _mm_unpackhi_epi32(heads[1], tails[1])};
  for (std::size_t i = 0; i < 8; ++i, out += 6) {
    if (i % 2 == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), escapes[i / 2]);
    } else {
      _mm_storeh_pi(reinterpret_cast<__m64*>(out), _mm_castsi128_ps(escapes[i / 2]));
    }
  }
}

// The code points of the characters of four bytes that would begin at the
// four places of `bytes`, one in each 32-bit lane: the lead's three low
// bits, then six of each byte after it.
__m128i code_points_of_16(__m128i bytes) {
  const __m128i lead = _mm_and_si128(_mm_slli_epi32(bytes, 18), _mm_set1_epi32(0x7 << 18));
  const __m128i second = _mm_and_si128(_mm_slli_epi32(bytes, 4), _mm_set1_epi32(0x3F << 12));
  const __m128i third = _mm_and_si128(_mm_srli_epi32(bytes, 10), _mm_set1_epi32(0x3F << 6));
  const __m128i fourth = _mm_and_si128(_mm_srli_epi32(bytes, 24), _mm_set1_epi32(0x3F));
  return _mm_or_si128(_mm_or_si128(lead, second), _mm_or_si128(third, fourth));
}

// The UTF-16 code units of the characters of kLength bytes (two or four)
// that would begin at every place of the 16 bytes at `at`, in order: of two
// bytes one each, of four a surrogate pair each. Each character is decoded
// in its lane as text::decode_sequence does, whatever its bytes.
template <std::size_t kLength>
__m128i units_of_16(const char* at) {
  static_assert(kLength == 2 || kLength == 4);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if constexpr (kLength == 2) {
    // The lead's five low bits, then the next byte's six.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x1F)), 6),
                        _mm_and_si128(_mm_srli_epi16(bytes, 8), _mm_set1_epi16(0x3F)));
  } else {
    const __m128i code_points = code_points_of_16(bytes);
    // The high surrogate in the low half, as it comes first.
    const __m128i high = _mm_add_epi32(_mm_srli_epi32(code_points, 10), _mm_set1_epi32(0xD800 - 0x40));
    const __m128i low = _mm_or_si128(_mm_and_si128(code_points, _mm_set1_epi32(0x3FF)), _mm_set1_epi32(0xDC00));
    return _mm_or_si128(high, _mm_slli_epi32(low, 16));
  }
}

// Escapes the characters of kLength bytes that follow one another from
// `from` (where one begins and ends by `end`), as many as begin within its
// 16 bytes and end by `end`, and moves `from` past them. A word of a script
// is mostly such a run: every place of the block is decoded and its escape
// stored, and the run's length, which varies from word to word, only says
// how much of it is kept, so no branch waits on each character. Characters
// of two and four bytes lie in lanes of their own, and are decoded and
// escaped together; those of three lie across lanes, and gathering them
// into lanes took longer than escaping each by itself. A four-byte
// sequence below U+10000 (ill-formed) is one escape, not a pair: a run
// keeps the characters before it, and one that begins with it that one.
template <std::size_t kLength>
char* escape_run(char* out, const char*& from, const char* end) {
  constexpr std::size_t kPlaces = 16 / kLength;
  constexpr std::size_t kEscape = kLength == 4 ? 12 : 6;
  static_assert(kPlaces * kEscape + 2 <= kRunStores && kReadablePastEnd >= 16);
  constexpr unsigned kStarts = kLength == 2 ? 0x5555 : kLength == 3 ? 0x1249 : 0x1111;
  const unsigned others = (~leads_of_16<kLength>(from) & kStarts) | 1u << (kPlaces * kLength);
  const std::size_t left = std::min<std::size_t>(static_cast<std::size_t>(end - from), 16);
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::countr_zero(others)), left) / kLength;
  if constexpr (kLength == 3) {
    for (std::size_t i = 0; i < kPlaces; ++i) write_u_escape(out + 6 * i, text::decode_sequence(from + 3 * i, 3));
  } else {
    store_u_escapes(out, units_of_16<kLength>(from));
  }
  if constexpr (kLength == 4) {
    // A bit for each place whose sequence is below U+10000.
    const auto below_pairs = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(
        code_points_of_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))), _mm_set1_epi32(0x10000)))));
    if ((below_pairs & ((1u << count) - 1)) != 0) [[unlikely]] {
      count = static_cast<std::size_t>(std::countr_zero(below_pairs));
      if (count == 0) {
        from += kLength;
        return write_u_escape(out, text::decode_sequence(from - kLength, kLength));
      }
    }
  }
  from += count * kLength;
  return out + count * kEscape;
}
#endif

// Whether a text's runs of bytes carried as they are are found 16 bytes at
// a time: in the document writer, where SSE2 is at hand.
template <bool kAscii>
#if defined(__SSE2__)
constexpr bool kScansBlocks = kAscii;
#else
constexpr bool kScansBlocks = false;
#endif

// A text between quotes, escaped: in the document writer every byte beyond
// printable ASCII (\uXXXX, surrogate pairs above U+FFFF), in the request
// writer only the quote, the backslash and control characters. The text
// lies on a tape, so 16 bytes can be read from anywhere in it. It is
// written in steps of at most kTextStep bytes straight into the sink's
// room, which is taken and given back only when it runs short.
template <bool kAscii>
void write_string(Sink& sink, std::string_view utf8) {
  sink.put('"');
  const char* const data = utf8.data();
  const char* from = data;
  const char* const end = from + utf8.size();
  while (from != end) {
    char* out = sink.room(kTextStep);
    const char* const last = sink.limit() - kTextStep;
    while (from != end && out <= last) {
      // Runs of bytes carried as they are, copied 16 at a time: long texts
      // are mostly that.
      if constexpr (kScansBlocks<kAscii>) {
#if defined(__SSE2__)
        static_assert(kReadablePastEnd >= 16 && kPlainStep == 16);
        std::memcpy(out, from, 16);
        const auto plain = std::min<std::size_t>(plain_prefix_of_16(from), static_cast<std::size_t>(end - from));
        from += plain;
        out += plain;
        // Short of 16, the block ended at the text's end or a byte that
        // is not carried as it is.
        if (plain == 16) continue;
#endif
      } else {
        for (const char* const stop = from + std::min<std::ptrdiff_t>(end - from, kPlainStep);
             from != stop && kPlain<kAscii>[static_cast<unsigned char>(*from)]; ++from) {
          *out++ = *from;
        }
        if (from != end && kPlain<kAscii>[static_cast<unsigned char>(*from)]) continue;
      }
      if (from == end) break;
      const auto byte = static_cast<unsigned char>(*from);
      if (byte < 0x80) {
        const ShortEscape& escape = kShortEscapes[byte];
        std::memcpy(out, escape.text.data(), escape.text.size());
        out += escape.length;
        ++from;
        continue;
      }
      // Characters beyond ASCII, escaped while they last, with single plain
      // bytes between them, as the spaces between words: texts in other
      // scripts are mostly that. The first goes by itself, as one among
      // words of ASCII mostly stands alone, and those after it in runs.
      for ([[maybe_unused]] bool first = true;; first = false) {
        const std::size_t length = text::sequence_length(static_cast<std::uint8_t>(*from));
        if (length > static_cast<std::size_t>(end - from)) {
          std::size_t at = static_cast<std::size_t>(from - data);
          out = write_escaped_character(out, text::next_code_point(utf8, at));
          from = data + at;
#if defined(__SSE2__)
        } else if (kScansBlocks<kAscii> && !first) {
          out = length == 3   ? escape_run<3>(out, from, end)
                : length == 2 ? escape_run<2>(out, from, end)
                              : escape_run<4>(out, from, end);
#endif
        } else {
          out = write_escaped_character(out, text::decode_sequence(from, length));
          from += length;
        }
        if (from == end || out > last) break;
        const auto next = static_cast<unsigned char>(*from);
        if (next < 0x80) {
          if (!kPlain<kAscii>[next] || end - from < 2 || static_cast<unsigned char>(from[1]) < 0x80) break;
          *out++ = *from++;
        }
      }
    }
    sink.commit(out);
  }
  sink.put('"');
}

// The texts of the exponents a double's shortest text can have, "e-324"
// to "e308", each in 8 bytes with its length last: one load and one store
// where making the digits would take a branch and a chain of steps.
constexpr int kLowestExponent = -324;
constexpr int kHighestExponent = 308;
constexpr auto kExponentTexts = [] {
  std::array<std::array<char, 8>, kHighestExponent - kLowestExponent + 1> texts{};
  for (int exponent = kLowestExponent; exponent <= kHighestExponent; ++exponent) {
    auto& text = texts[static_cast<std::size_t>(exponent - kLowestExponent)];
    std::size_t length = 0;
    text[length++] = 'e';
    if (exponent < 0) text[length++] = '-';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) text[length++] = static_cast<char>('0' + magnitude / 100);
    if (magnitude >= 10) text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
    text[length++] = static_cast<char>('0' + magnitude % 10);
    text[7] = static_cast<char>(length);
  }
  return texts;
}();

// Stores the text of `exponent` (in the range of kExponentTexts) at `out`,
// 8 bytes, and returns its length.
std::size_t store_exponent(char* out, int exponent) {
  const auto& text = kExponentTexts[static_cast<std::size_t>(exponent - kLowestExponent)];
  std::memcpy(out, text.data(), text.size());
  return static_cast<std::size_t>(text[7]);
}

// Lays out a number given as its significant digits (no trailing zeros, at
// most 17, in a buffer that can be read 32 bytes from its start) and the
// place of the decimal point (value = 0.digits * 10^point): integral values
// keep ".0", only very large or small ones use "e". The digits go in blocks
// of fixed size, and the sink has room for what is stored past the number.
// Out of line: it serves the rarer layouts, and would bloat the callers'
// common paths.
[[gnu::noinline]] char* write_layout(char* out, const char* digits, unsigned length, int point) {
  constexpr std::size_t kBlock = 24;  // more than any count of digits
  if (point > 0 && point <= 16) {
    const auto whole = static_cast<unsigned>(point);
    std::memcpy(out, digits, kBlock);
    if (whole >= length) {
      std::memset(out + length, '0', 16);
      std::memcpy(out + whole, ".0", 2);
      return out + whole + 2;
    }
    out[whole] = '.';
    std::memcpy(out + whole + 1, digits + whole, 16);
    return out + length + 1;
  }
  if (point > -5 && point <= 0) {
    const auto zeros = static_cast<unsigned>(-point);
    std::memcpy(out, "0.0000", 6);
    std::memcpy(out + 2 + zeros, digits, kBlock);
    return out + 2 + zeros + length;
  }
  *out++ = digits[0];
  if (length > 1) {
    *out = '.';
    std::memcpy(out + 1, digits + 1, 16);
    out += length;
  }
  return out + store_exponent(out, point - 1);
}

// Writes a double's 16 or 17 significant digits (most doubles have that
// many) and lays them out without a branch on the layout, which varies at
// random from number to number: the blocks of every layout are stored, at
// the places this one needs, and what the others would have is left past
// the end, or overwritten. A 16-digit value is made 17 digits with a zero
// last, so that the first digit and the sixteen after it stand in the same
// places for both counts; the zero lies beyond the text, or is the one of
// ".0" where the value is integral.
char* write_long_digits(char* out, std::uint64_t digits, int exponent) {
  // The room past `out` taken: a fraction's blocks end at most 23 bytes in,
  // and the exponent's 8 bytes are stored there; before `out` a separator
  // and a sign.
  static_assert(2 + 23 + 8 <= kScalarRoom);
  constexpr std::uint64_t kSixteenDigits = 10'000'000'000'000'000;
  const bool sixteen = digits < kSixteenDigits;
  const std::uint64_t seventeen = digits * (1 + 9 * std::uint64_t{sixteen});
  const int length = 17 - sixteen;
  const int point = exponent + length;
  // The layouts of write_layout: digits before the point, "0." and up to
  // four zeros before them, or an exponent. The places are worked out with
  // masks: as choices, the compiler would branch on them.
  const bool whole = static_cast<unsigned>(point - 1) < 16;
  const bool fraction = static_cast<unsigned>(point + 4) < 5;
  const int whole_mask = -int{whole};
  const int fraction_mask = -int{fraction};
  const int start = (2 - point) & fraction_mask;
  // Where the point goes among the sixteen digits after the first: for an
  // exponent before them (at 0); a fraction's point comes before its zeros,
  // so none goes in (at 16).
  const auto point_at = static_cast<unsigned>(((point - 1) & whole_mask) + (16 & fraction_mask));
  // The first digit and the two groups of eight after it, each quotient
  // taken from the number itself so that none waits for another.
  constexpr std::uint64_t kGroup = 100'000'000;
  const std::uint64_t first = seventeen / kSixteenDigits;
  const std::uint64_t groups = seventeen / kGroup;
  const TextBlock after_first = sixteen_digits(static_cast<std::uint32_t>(groups - first * kGroup),
                                               static_cast<std::uint32_t>(seventeen - groups * kGroup));
  // The digits after the first go where a fraction has them; elsewhere one
  // later, and the block with the point over them, which leaves their
  // last digit in place.
  std::memcpy(out, "0.000000", 8);
  out[start] = static_cast<char>('0' + first);
  store(out + start + 1 + !fraction, after_first);
  store(out + start + 1, with_point(after_first, point_at));
  const int digits_end = length + 1 + (whole & (point == length)) + ((start - 1) & fraction_mask);
  const std::size_t exponent_length = store_exponent(out + digits_end, point - 1);
  const auto scientific_mask = static_cast<std::size_t>(~(whole_mask | fraction_mask));
  return out + digits_end + (exponent_length & scientific_mask);
}

// Writes a double of up to 15 digits, or any on a big-endian machine. Apart,
// so that the common path keeps no buffer on the stack.
[[gnu::noinline]] char* write_short_digits(char* out, std::uint64_t digits, int exponent) {
  char text[32];
  const auto length = static_cast<unsigned>(put_decimal(text, digits) - text);
  return write_layout(out, text, length, exponent + static_cast<int>(length));
}

char* write_double(char* out, double number) {
  *out = '-';
  out += std::signbit(number);
  if (number == 0) return std::copy_n("0.0", 3, out);
  const auto [digits, exponent] = shortest_decimal(std::fabs(number));
  if (std::endian::native == std::endian::little && digits >= 1'000'000'000'000'000) {
    return write_long_digits(out, digits, exponent);
  }
  return write_short_digits(out, digits, exponent);
}

// A decimal's digits are already the shortest ones of its double
// (tape::is_short_decimal), and fewer than 16, so they fit one block. Those
// of more than eight digits, or in a layout other than a plain fraction of
// up to seven places, written after any sign: with blocks of fixed size
// where the sink has room past the number, else through write_layout. Out
// of line, so that the common path keeps no buffer on the stack.
[[gnu::noinline]] char* write_other_decimal(char* out, std::uint64_t significand, int exponent) {
  static_assert(tape::kMaxDecimalDigits < 16);
  char digits[32];
  const auto length = static_cast<std::size_t>(put_decimal(digits, significand) - digits);
  if (exponent < 0 && exponent >= -16) {
    const auto fraction = static_cast<std::size_t>(-exponent);
    if (length > fraction) {
      const std::size_t whole = length - fraction;
      std::memcpy(out, digits, 16);
      out[whole] = '.';
      std::memcpy(out + whole + 1, digits + whole, 16);
      return out + length + 1;
    }
    if (fraction - length < 5) {
      const std::size_t zeros = fraction - length;
      std::memcpy(out, "0.0000", 6);
      std::memcpy(out + 2 + zeros, digits, 16);
      return out + 2 + fraction;
    }
  }
  const int point = significand == 0 ? 1 : exponent + static_cast<int>(length);
  return write_layout(out, digits, static_cast<unsigned>(length), point);
}

// Most decimals are amounts, rates and coordinates: a fraction of a few
// places, of up to eight digits, with or without a whole part. Those are
// made in one word and stored from it (written to memory and read back,
// the blocks would wait for each other), with no branch on the sign or on
// whether a whole part comes before the point, both of which vary at
// random: the digits are taken with as many leading zeros as make one
// digit before the point, "0" for a value below 1, and up to four after it.
char* write_decimal(char* out, const Decimal& decimal) {
  *out = '-';
  out += decimal.negative;
  if constexpr (std::endian::native == std::endian::little) {
    const auto fraction = static_cast<unsigned>(-decimal.exponent);
    if (decimal.significand < 100'000'000 && fraction - 1 < 7) {
      const auto value = static_cast<std::uint32_t>(decimal.significand);
      const unsigned length = digit_count(value);
      if (fraction <= length + 4) {
        const unsigned shown = std::max(length, fraction + 1);
        const std::uint64_t text = (eight_digits(value) | kZeroDigits) >> (8 * (8 - shown));
        const unsigned whole = shown - fraction;
        const std::uint64_t fraction_text = text >> (8 * whole);
        std::memcpy(out, &text, sizeof text);
        out[whole] = '.';
        std::memcpy(out + whole + 1, &fraction_text, sizeof fraction_text);
        return out + shown + 1;
      }
    }
  }
  return write_other_decimal(out, decimal.significand, decimal.exponent);
}

constexpr std::size_t kMaxSortedMembers = ShapeTable::kMaxKeys;
// Objects of up to this many members are written from the stack.
constexpr std::size_t kSmallObject = 32;
using Positions = std::array<std::uint8_t, kMaxSortedMembers>;
// The positions of a small object's members in read order.
constexpr auto kReadOrder = [] {
  std::array<std::uint32_t, kSmallObject> order{};
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  return order;
}();

// How the objects of each shape of a document are written: the positions
// of their values in write order, each after its key's text with what comes
// before it, the brace or a comma. Worked out for a shape when it is first
// written.
class ShapeOrders {
 public:
  // Room for a key's text: the brace or comma, the quoted key, the colon.
  static constexpr std::size_t kKeyText = 24;
  static_assert(kKeyText >= ShapeTable::kMaxKeySize + 4);
  struct Order {
    // The shape's count of keys, and how many are written.
    std::size_t count = 0;
    std::size_t kept = 0;
    Positions positions{};
    std::array<std::uint8_t, kMaxSortedMembers> key_text_sizes{};
    std::array<std::array<char, kKeyText>, kMaxSortedMembers> key_texts{};
  };

  // The order of `shape`, of `shapes`.
  const Order& of(const ShapeTable& shapes, std::uint16_t shape, MemberOrders& member_orders) {
    if (shapes_ == &shapes && known_[shape] != 0) return orders_[known_[shape] - 1];
    return work_out(shapes, shape, member_orders);
  }

 private:
  [[gnu::noinline]] const Order& work_out(const ShapeTable& shapes, std::uint16_t shape, MemberOrders& member_orders) {
    if (shapes_ != &shapes) {
      shapes_ = &shapes;
      known_.assign(shapes.size(), 0);
      orders_.clear();
      // Orders stay where they are while others are added.
      orders_.reserve(shapes.size());
    }
    orders_.push_back(order_of(shapes, shape, member_orders));
    known_[shape] = static_cast<std::uint16_t>(orders_.size());
    return orders_.back();
  }
  static Order order_of(const ShapeTable& shapes, std::uint16_t shape, MemberOrders& member_orders) {
    std::array<std::uint64_t, kMaxSortedMembers> key_orders;
    std::array<std::string_view, kMaxSortedMembers> keys;
    const std::size_t count = shapes.key_count(shape);
    Node key(shapes.first_key(shape), &shapes);
    for (std::size_t i = 0; i < count; ++i, key = key.next()) {
      keys[i] = key.as_string();
      key_orders[i] = leading_bytes(keys[i]);
    }
    Order order;
    order.count = count;
    std::array<std::uint32_t, kMaxSortedMembers> positions;
    order.kept = member_orders.of({std::span(key_orders.data(), count), keys.data()}, positions.data());
    std::copy_n(positions.begin(), order.kept, order.positions.begin());
    for (std::size_t i = 0; i < order.kept; ++i) {
      const std::string_view text = keys[order.positions[i]];
      char* out = order.key_texts[i].data();
      *out++ = i == 0 ? '{' : ',';
      *out++ = '"';
      out = std::copy(text.begin(), text.end(), out);
      *out++ = '"';
      *out++ = ':';
      order.key_text_sizes[i] = static_cast<std::uint8_t>(out - order.key_texts[i].data());
    }
    return order;
  }

  const ShapeTable* shapes_ = nullptr;
  std::vector<std::uint16_t> known_;  // for each shape its order + 1, or 0
  std::vector<Order> orders_;
};

// Room for up to N values of a type that can be copied as bytes, left unset
// until they are written: objects fill only what they need of it, and
// clearing it all first took a good share of writing them.
template <class T, std::size_t N>
class Slots {
 public:
  Slots() {}
  static constexpr std::size_t size() { return N; }
  T* data() { return items_; }
  T& operator[](std::size_t i) { return items_[i]; }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  union {
    T items_[N];
  };
};

// A double's value, read off the tape, where the tag says it is one: the
// node's own reading is out of line, and a node whose address a call takes
// stays in memory, which cost a sixth of the writer's time on arrays of
// doubles.
double tape_double(Node number) { return tape::load<double>(number.tape_at() + 1); }

// Room for a plain string's quotes and the block it is copied in.
constexpr std::size_t kPlainRoom = 2 + kReadablePastEnd;

// Writes a string that needs no escape between quotes, where there is room
// for kPlainRoom more bytes than it has. It lies on a tape, so one of up to
// 16 bytes is copied as one block, and one of up to 32 as two.
char* put_plain(char* out, std::string_view bytes) {
  constexpr std::size_t kBlock = kReadablePastEnd;
  *out++ = '"';
  std::memcpy(out, bytes.data(), kBlock);
  if (bytes.size() > kBlock) {
    if (bytes.size() <= 2 * kBlock) {
      std::memcpy(out + kBlock, bytes.data() + kBlock, kBlock);
    } else {
      std::memcpy(out + kBlock, bytes.data() + kBlock, bytes.size() - kBlock);
    }
  }
  out += bytes.size();
  *out++ = '"';
  return out;
}

// Values written as bytes copied: null, false and true as their texts,
// plain strings of up to 32 bytes between quotes. Objects mostly hold them
// in any mix, so all take one branch and one path: for each tag its text's
// length, with kQuoted for a string; 0 for the others.
constexpr std::uint8_t kQuoted = 0x80;
constexpr std::size_t kLongestCopied = 32;
constexpr auto kCopiedByTag = [] {
  std::array<std::uint8_t, 256> copied{};
  copied[tape::kNull] = 4;
  copied[tape::kFalse] = 5;
  copied[tape::kTrue] = 4;
  for (std::size_t length = 0; length <= kLongestCopied; ++length) {
    copied[tape::kPlainTinyString + length] = static_cast<std::uint8_t>(kQuoted | length);
  }
  return copied;
}();
// The literals' texts, by tag, each readable 16 bytes from its start.
constexpr char kLiteralTexts[4][16] = {"null", "false", "true", ""};
static_assert(tape::kNull == 0 && tape::kFalse == 1 && tape::kTrue == 2);

// Writes a value of kCopiedByTag, `copied` its entry, in one path: the
// text, from the tape or a literal's text (chosen without a branch), is
// copied in two blocks of 16 bytes, the second over the first for one of up
// to 16, and the closing quote stored where the next write takes over when
// there is none. Needs room for 2 + kLongestCopied bytes.
[[gnu::always_inline]] inline char* put_copied(char* out, const unsigned char* at, std::uint8_t copied) {
  const std::size_t length = copied & ~kQuoted;
  const std::size_t quoted = copied >> 7;
  // One of the two addresses, by a mask: the value is one of them, and no
  // array of both takes room on the stack of the writers that recurse.
  const auto literal = reinterpret_cast<std::uintptr_t>(kLiteralTexts[*at & 3]);
  const auto string = reinterpret_cast<std::uintptr_t>(at + 1);
  const std::uintptr_t take_string = 0 - static_cast<std::uintptr_t>(quoted);
  const auto* const from = reinterpret_cast<const char*>((string & take_string) | (literal & ~take_string));
  *out = '"';
  char* const text = out + quoted;
  const std::size_t second = length > 16 ? 16 : 0;
  std::memcpy(text, from, 16);
  std::memcpy(text + second, from + second, 16);
  text[length] = '"';
  return text + length + quoted;
}

// How a scalar is written, by its tag: copied, and the two kinds of
// number most common, each in a way of its own, told apart by one jump
// (objects hold them in any mix, and a branch for copied values and a
// switch on the kind after it mispredicted about half again as often); any
// other by its kind. Giving every kind a way of its own measured slower.
enum class ScalarWay : std::uint8_t { by_kind, copied, unsigned_integer, decimal };
constexpr auto kScalarWayByTag = [] {
  std::array<ScalarWay, 256> ways{};
  for (unsigned tag = 0; tag < ways.size(); ++tag) {
    if (kCopiedByTag[tag] != 0) {
      ways[tag] = ScalarWay::copied;
    } else if (tape::kind_of(static_cast<unsigned char>(tag)) == Kind::unsigned_integer) {
      ways[tag] = ScalarWay::unsigned_integer;
    } else if ((tag & 0xF0) == tape::kDecimal) {
      ways[tag] = ScalarWay::decimal;
    }
  }
  return ways;
}();

// The members of objects too large for the stack, innermost last, one
// array for each part of them as on the stack.
struct ObjectRooms {
  std::vector<std::uint64_t> key_orders;
  std::vector<std::string_view> keys;
  std::vector<std::uint8_t> plain_keys;
  std::vector<const unsigned char*> values;
  std::vector<std::uint32_t> positions;
};

template <bool kAscii>
class Writer {
 public:
  Writer(std::string& text, const Spill* spill) : sink_(text, spill) {}

  // A value, after `separator` unless that is '\0'. Containers are written
  // by calls of their own; other values where they are met, in the loops
  // over members and elements (the call would cost as much as most values).
  [[gnu::always_inline]] void value(Node value, char separator = '\0') {
    if (value.is_object()) {
      object(value, separator);
    } else if (value.is_array()) {
      array(value, separator);
    } else {
      scalar(value, separator);
    }
  }
  void string(std::string_view utf8) { write_string<kAscii>(sink_, utf8); }
  // A string of up to 63 bytes that need no escape.
  void plain_string(std::string_view bytes) {
    sink_.commit(put_plain(sink_.room(bytes.size() + kPlainRoom), bytes));
  }
  void finish() { sink_.finish(); }

 private:
  // Objects of all the keys of their shape, as most are, take no room for
  // the members of others.
  [[gnu::always_inline]] void object(Node object, char separator) {
    if (separator != '\0') sink_.put(separator);
    if (!object.is_shaped_object() || !shaped_object(object)) keyed_object(object);
  }
  // An object of all the keys of its shape and no others, from the order
  // worked out for the shape; false, with nothing written, for others.
  bool shaped_object(Node object);
  // Any other object, its keys (all, or those past its shape's) its own.
  [[gnu::noinline]] void keyed_object(Node object);
  void array(Node array, char separator);
  [[gnu::always_inline]] void scalar(Node value, char separator);
  // A member with what comes before it: the object's opening brace or a
  // comma. Most keys are short and plain, and go out in one block.
  [[gnu::always_inline]] void member(std::string_view key, bool plain_key, Node value, char separator) {
    if (plain_key) {
      char* out = sink_.room(key.size() + 2 + kPlainRoom);
      *out++ = separator;
      out = put_plain(out, key);
      *out++ = ':';
      sink_.commit(out);
    } else {
      sink_.put(separator);
      string(key);
      sink_.put(':');
    }
    this->value(value);
  }

  Sink sink_;
  MemberOrders orders_;
  ShapeOrders shape_orders_;
  ObjectRooms rooms_;
};

template <bool kAscii>
void Writer<kAscii>::keyed_object(Node object) {
  // A small object's members and order stay on the stack; a larger one's
  // go to rooms that grow to the largest and deepest objects, innermost
  // last, and are kept for the next ones.
  Slots<std::uint64_t, kSmallObject> key_orders;
  Slots<std::string_view, kSmallObject> keys;
  Slots<bool, kSmallObject> plain_keys;
  // Where each value lies: its node is made again with the object's shapes.
  Slots<const unsigned char*, kSmallObject> values;
  const std::size_t first = rooms_.key_orders.size();
  std::size_t count = 0;
  // The members of a larger object move to the rooms in whole stacks.
  std::size_t stacked = 0;
  const auto move_to_rooms = [&] {
    rooms_.key_orders.insert(rooms_.key_orders.end(), key_orders.data(), key_orders.data() + stacked);
    rooms_.keys.insert(rooms_.keys.end(), keys.data(), keys.data() + stacked);
    rooms_.plain_keys.insert(rooms_.plain_keys.end(), plain_keys.data(), plain_keys.data() + stacked);
    rooms_.values.insert(rooms_.values.end(), values.data(), values.data() + stacked);
    stacked = 0;
  };
  KeySequenceHash hash;
  // Whether the keys' leading bytes ever fall (bit 0) or stay the same (bit
  // 1) from one member to the next, told with no branch: members whose
  // leading bytes only rise come sorted, each key once, and are written in
  // read order; ones where they fall do not come sorted.
  unsigned not_rising = 0;
  std::uint64_t last_order = 0;
  object.for_each_member_node([&](Node key_node, Node value) {
    if (stacked == kSmallObject) move_to_rooms();
    const std::string_view key = key_node.as_string();
    const std::uint64_t order = leading_bytes(key);
    key_orders[stacked] = order;
    not_rising |= static_cast<unsigned>(order < last_order) | static_cast<unsigned>(order == last_order) << 1;
    last_order = order;
    hash.add(order, key.size(), count);
    keys[stacked] = key;
    plain_keys[stacked] = key_node.is_plain_string();
    values[stacked] = value.tape_at();
    ++stacked;
    ++count;
  });
  if (count > kSmallObject) move_to_rooms();
  if (count == 0) {
    sink_.commit(std::copy_n("{}", 2, sink_.room(2)));
    return;
  }
  char separator = '{';
  const bool may_come_sorted = (not_rising & 1) == 0;
  if (count <= kSmallObject) {
    Slots<std::uint32_t, kSmallObject> positions;
    std::size_t kept = count;
    if (not_rising == 0) {
      // All of the read order at once: a loop over the count would end in a
      // mispredicted branch.
      std::memcpy(positions.data(), kReadOrder.data(), sizeof kReadOrder);
    } else {
      kept = orders_.of({std::span(key_orders.data(), count), keys.data(), may_come_sorted}, hash.of(count),
                        positions.data());
    }
    for (std::size_t i = 0; i < kept; ++i) {
      const std::uint32_t at = positions[i];
      member(keys[at], plain_keys[at], Node(values[at], object.shapes()), separator);
      separator = ',';
    }
  } else {
    const std::size_t first_position = rooms_.positions.size();
    rooms_.positions.resize(first_position + count);
    std::uint32_t* const positions = rooms_.positions.data() + first_position;
    std::size_t kept = count;
    if (not_rising == 0) {
      std::iota(positions, positions + count, std::uint32_t{0});
    } else {
      const MemberOrders::Keys gathered{std::span(rooms_.key_orders.data() + first, count),
                                        rooms_.keys.data() + first, may_come_sorted};
      kept = orders_.of(gathered, hash.of(count), positions);
    }
    for (std::size_t i = first_position; i < first_position + kept; ++i) {
      // Copies: the values may be objects that grow the rooms.
      const std::size_t at = first + rooms_.positions[i];
      const std::string_view key = rooms_.keys[at];
      const bool plain_key = rooms_.plain_keys[at] != 0;
      const Node value(rooms_.values[at], object.shapes());
      member(key, plain_key, value, separator);
      separator = ',';
    }
    rooms_.key_orders.resize(first);
    rooms_.keys.resize(first);
    rooms_.plain_keys.resize(first);
    rooms_.values.resize(first);
    rooms_.positions.resize(first_position);
  }
  sink_.put('}');
}

template <bool kAscii>
bool Writer<kAscii>::shaped_object(Node object) {
  const ShapeTable* const shapes = object.shapes();
  const std::size_t count = object.shaped_count();
  const ShapeOrders::Order& order = shape_orders_.of(*shapes, object.shape(), orders_);
  if (count != order.count) return false;
  // Where each value lies: the shapes are the object's.
  Slots<const unsigned char*, kMaxSortedMembers> values;
  Node value = object.first_value();
  for (std::size_t i = 0; i < count; ++i, value = value.next()) values[i] = value.tape_at();
  if (!object.ends_at(value)) return false;
  for (std::size_t i = 0; i < order.kept; ++i) {
    char* out = sink_.room(ShapeOrders::kKeyText);
    std::memcpy(out, order.key_texts[i].data(), ShapeOrders::kKeyText);
    sink_.commit(out + order.key_text_sizes[i]);
    this->value(Node(values[order.positions[i]], shapes));
  }
  sink_.put('}');
  return true;
}

template <bool kAscii>
void Writer<kAscii>::array(Node array, char separator) {
  if (separator != '\0') sink_.put(separator);
  char element_separator = '[';
  array.for_each_element([&](Node element) {
    // Arrays of numbers mostly hold doubles: those go straight to their
    // writer, past the dispatch by kind.
    if (*element.tape_at() == tape::kDouble) {
      char* out = sink_.room(kScalarRoom);
      *out = element_separator;
      sink_.commit(write_double(out + 1, tape_double(element)));
    } else {
      value(element, element_separator);
    }
    element_separator = ',';
  });
  if (element_separator == '[') sink_.put('[');
  sink_.put(']');
}

template <bool kAscii>
inline void Writer<kAscii>::scalar(Node value, char separator) {
  char* out = sink_.room(kScalarRoom);
  if (separator != '\0') *out++ = separator;
  const unsigned char tag = *value.tape_at();
  switch (kScalarWayByTag[tag]) {
    case ScalarWay::copied: sink_.commit(put_copied(out, value.tape_at(), kCopiedByTag[tag])); return;
    case ScalarWay::unsigned_integer: sink_.commit(put_decimal(out, value.as_unsigned())); return;
    case ScalarWay::decimal: sink_.commit(write_decimal(out, *value.as_decimal())); return;
    case ScalarWay::by_kind: break;
  }
  switch (value.kind()) {
    case Kind::negative_integer:
      *out++ = '-';
      out = put_decimal(out, 0 - static_cast<std::uint64_t>(value.as_negative()));
      break;
    case Kind::number: out = write_double(out, tape_double(value)); break;  // a decimal has its own way
    case Kind::string:
      sink_.commit(out);
      if (value.is_plain_string()) {
        plain_string(value.as_string());
      } else {
        string(value.as_string());
      }
      return;
    case Kind::null:
    case Kind::boolean:
    case Kind::unsigned_integer: break;  // in their own ways, above
    case Kind::array:
    case Kind::object: break;  // written by calls of their own
  }
  sink_.commit(out);
}

}  // namespace

void append_request_string(std::string& out, std::string_view utf8) {
  Writer<false> writer(out, nullptr);
  writer.string(utf8);
  writer.finish();
}

void append_document(std::string& out, Node value, const Spill* spill) {
  Writer<true> writer(out, spill);
  writer.value(value);
  writer.finish();
}

void append_document(std::string& out, const boost::json::value& value, const Spill* spill) {
  append_document(out, Document::from_value(value).root(), spill);
}

void append_document(std::string& out, const boost::json::object& object, const Spill* spill) {
  append_document(out, Document::from_object(object).root(), spill);
}

void append_request_value(std::string& out, const boost::json::value& value) {
  Writer<false> writer(out, nullptr);
  writer.value(Document::from_value(value).root());
  writer.finish();
}

}  // namespace qw::json
