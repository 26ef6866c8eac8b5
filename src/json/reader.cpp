#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/decimal_to_double.hpp"
#include "json/document_builder.hpp"
#include "json/json.hpp"
#include "json/number_text.hpp"
#include "json/plain_text.hpp"
#include "json/token_prefix.hpp"
#include "text/ascii.hpp"
#include "text/utf8_character.hpp"

namespace qw::json {
namespace {

constexpr std::size_t kMaxDepth = 128;
// The longest text a document holds, as the Boost.JSON values the reader
// used to make allowed.
constexpr std::size_t kMaxTextSize = 0x7FFF'FFFE;
// A text's longest unit: an escaped surrogate pair, "\ud83d\ude00".
constexpr std::size_t kLongestTextUnit = 12;

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The value of eight digits, given as their values 0 to 9 one a byte, the
// first in the lowest byte: pairs, then quarters, then the whole, each
// step joining the neighbours of every lane at once by one multiplication.
std::uint32_t eight_digits_value(std::uint64_t digits) {
  const std::uint64_t pairs = ((digits * (1 + (10 << 8))) >> 8) & 0x00FF'00FF'00FF'00FF;
  const std::uint64_t quarters = ((pairs * (1 + (100 << 16))) >> 16) & 0x0000'FFFF'0000'FFFF;
  return static_cast<std::uint32_t>((quarters * (1 + (std::uint64_t{10'000} << 32))) >> 32);
}

// Adds the digits from `at` up to `end` or the first other byte to
// `digits` (wrapping around past 2^64) and returns where they stop.
const char* add_digits(const char* at, const char* end, std::uint64_t& digits) {
  for (; at != end; ++at) {
    const unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
    if (digit > 9) break;
    digits = digits * 10 + digit;
  }
  return at;
}

// The same for a fraction, which often runs to many digits: eight bytes at
// a time while there are eight. Those before the first byte that is no
// digit (below '0', or above '9' and so past 0x80 once 0x46 is added) are
// moved to the top of the word, zeros below them.
const char* add_fraction_digits(const char* at, const char* end, std::uint64_t& digits) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kEachByte = 0x0101'0101'0101'0101;
    static constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000};
    while (end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t values = word - '0' * kEachByte;
      const std::uint64_t others = (values | (word + 0x46 * kEachByte)) & 0x80 * kEachByte;
      if (others == 0) {
        digits = digits * 100'000'000 + eight_digits_value(values);
        at += 8;
        continue;
      }
      const auto count = static_cast<unsigned>(std::countr_zero(others)) / 8;
      if (count == 0) return at;
      digits = digits * kPowersOfTen[count] + eight_digits_value(values << (64 - 8 * count));
      return at + count;
    }
  }
  return add_digits(at, end, digits);
}

// How many zeros lead the digits from `at` to `digits_end`, looking a word
// at a time while eight bytes up to `end` can be read (the byte after the
// digits is no zero, so a word's first other byte is at most that one):
// how many follow a point varies from number to number, and a loop's exit
// would be guessed wrong, while nothing read next waits on the count.
std::ptrdiff_t leading_zeros_of(const char* at, const char* digits_end, const char* end) {
  const char* start = at;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kZeros = 0x3030'3030'3030'3030;
    for (; end - at >= 8; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      if (const std::uint64_t others = word ^ kZeros; others != 0) {
        return at + std::countr_zero(others) / 8 - start;
      }
    }
  }
  for (; at != digits_end && *at == '0'; ++at) {
  }
  return at - start;
}

std::string_view text_of(const char* at, const char* end) { return {at, static_cast<std::size_t>(end - at)}; }

// Whether the text in [at, end) starts with the key `expected` (a plain
// tape string of up to 16 bytes, readable 16 bytes past its start) and its
// closing quote.
bool is_key(const char* at, const char* end, const unsigned char* expected) {
  const std::size_t size = expected[0] & tape::kLongestTinyString;
  const auto available = static_cast<std::size_t>(end - at);
  if (available <= size || at[size] != '"') return false;
#if defined(__SSE2__)
  if (available >= 16) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(expected + 1));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, key)));
    return ((same | (0xFFFFu << size)) & 0xFFFFu) == 0xFFFFu;
  }
#endif
  // Near the end of a piece.
  return std::memcmp(at, expected + 1, size) == 0;
}

// The closing quote of a key from `at` that is plain text and ends within
// two blocks of 16 bytes, which are all in the piece (so the builder may
// copy a key of up to 16 bytes as one block); null for any other key.
const char* plain_key_end(const char* at, const char* end) {
#if defined(__SSE2__)
  if (end - at < 32) return nullptr;
  const unsigned quotes = quotes_of_16(at);
  if (!plain_up_to_first_quote(not_plain_of_16(at), quotes)) return nullptr;
  if (quotes != 0) return at + std::countr_zero(quotes);
  const unsigned second_quotes = quotes_of_16(at + 16);
  return second_quotes != 0 && plain_up_to_first_quote(not_plain_of_16(at + 16), second_quotes)
             ? at + 16 + std::countr_zero(second_quotes)
             : nullptr;
#else
  (void)at;
  (void)end;
  return nullptr;
#endif
}

// What the checks of a unit of text say besides its length.
using text::kIllFormed;
using text::kUnfinished;

// Each byte's value as a hex digit, or -1.
constexpr auto kHexDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int byte = 0; byte < 256; ++byte) values[byte] = static_cast<std::int8_t>(text::hex_digit_value(byte));
  return values;
}();

// The code unit of the four hex digits at `at`, or -1: the digits are
// looked up together, and any one that is none makes the whole negative.
long hex_unit(const char* at) {
  const auto digit = [at](int i) { return long{kHexDigitValues[static_cast<unsigned char>(at[i])]}; };
  const long d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
  if ((d0 | d1 | d2 | d3) < 0) return -1;
  return d0 << 12 | d1 << 8 | d2 << 4 | d3;
}

// The escape that starts with the backslash at `at`, decoded into `out`
// (UTF-8, `written` bytes): the bytes it takes, kIllFormed, or kUnfinished
// when the text ends inside it. A surrogate pair is one escape; a surrogate
// on its own is invalid.
int escape(const char* at, const char* end, char* out, std::size_t& written) {
  if (end - at < 2) return kUnfinished;
  written = 1;
  switch (at[1]) {
    case '"':
    case '\\':
    case '/': out[0] = at[1]; return 2;
    case 'b': out[0] = '\b'; return 2;
    case 'f': out[0] = '\f'; return 2;
    case 'n': out[0] = '\n'; return 2;
    case 'r': out[0] = '\r'; return 2;
    case 't': out[0] = '\t'; return 2;
    case 'u': break;
    default: return kIllFormed;
  }
  if (end - at < 6) return kUnfinished;
  const long unit = hex_unit(at + 2);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return kIllFormed;
  if (unit < 0xD800 || unit > 0xDBFF) {
    written = text::put_utf8(static_cast<char32_t>(unit), out);
    return 6;
  }
  if (end - at < static_cast<std::ptrdiff_t>(kLongestTextUnit)) return kUnfinished;
  if (at[6] != '\\' || at[7] != 'u') return kIllFormed;
  const long low = hex_unit(at + 8);
  if (low < 0xDC00 || low > 0xDFFF) return kIllFormed;
  written = text::put_utf8(static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)), out);
  return 12;
}

// A strict JSON parser that writes each value onto a tape as it reads it.
// It takes the text in pieces: where a piece ends inside a number, a literal,
// an escape or a character, it stops before that and is given those bytes
// again with more; a text itself may span any number of pieces.
class Parser {
 public:
  Parser() { builder_.use_shapes(); }

  // Parses [at, end). Returns where it stopped: `end`, or (unless `last`)
  // the start of a unit that needs more bytes; nullptr when the text cannot
  // be JSON.
  const char* parse(const char* at, const char* end, bool last);

  // Whether exactly one value has been read, and whether the parser stands
  // inside a text.
  bool complete() const { return expect_ == Expect::kEnd || (expect_ == Expect::kAfterValue && builder_.at_top()); }
  bool in_text() const { return expect_ == Expect::kTextRest; }

  Document finish() && { return std::move(builder_).finish(); }

 private:
  enum class Expect : std::uint8_t {
    kValue,
    kFirstElement,  // a value or ']'
    kFirstKey,      // a key or '}'
    kKey,
    kColon,
    kAfterValue,  // ',' or the end of the container; after a value at the top, whitespace only
    kEnd,         // whitespace only
    kTextRest,    // the rest of a text begun earlier
  };

  // Every value takes one call, out of line, whose frame the kinds read
  // in it share (a number needs many registers): none is made again in a
  // function of its own. A text goes on to text(), out of line itself.
  [[gnu::noinline]] const char* value(const char* at, const char* end, bool last) {
    if (*at != '"') return other_value(at, end, last);
    text_is_key_ = false;
    return text(at + 1, end, last);
  }
  [[gnu::always_inline]] const char* other_value(const char* at, const char* end, bool last);
  const char* member(const char* at, const char* end, bool last);
  bool next_member(const char*& at, const char* end, bool last);
  const char* text(const char* at, const char* end, bool last);
  const char* text_rest(const char* at, const char* end, bool last);
  const char* escaped_text(const char* at, const char* escape_at, const char* end, bool last);
  [[gnu::always_inline]] const char* number(const char* at, const char* end, bool last);
  // The double of a number whose digits are all known, and a number read
  // from its text (beyond 19 digits or with a long exponent); false when it
  // is too large. Out of line, as most replies' numbers are integers and
  // short decimals, which read faster without them beside.
  [[gnu::noinline]] bool double_number(std::string_view text, bool negative, std::uint64_t significand,
                                       int exponent);
  [[gnu::noinline]] bool number_from_text(std::string_view text);
  const char* literal(const char* at, const char* end, bool last);
  [[gnu::always_inline]] const char* open(const char* at, bool object);

  // Stops at `unit` for more bytes, or fails when there are none to come.
  const char* need_more(const char* unit, bool last) {
    if (last) return nullptr;
    stopped_ = true;
    return unit;
  }
  // After a value that opened no container. Values at the top are few:
  // only the main loop, which takes whatever follows one, and complete()
  // tell them apart.
  void after_value() { expect_ = Expect::kAfterValue; }
  // Ends the innermost container at its closing bracket.
  const char* close(const char* bracket) {
    builder_.end_container();
    expect_ = builder_.at_top() ? Expect::kEnd : Expect::kAfterValue;
    return bracket + 1;
  }
  void after_text() {
    if (text_is_key_) {
      builder_.key_written(key_start_);
      expect_ = Expect::kColon;
    } else {
      after_value();
    }
  }

  DocumentBuilder builder_;
  Expect expect_ = Expect::kValue;
  bool text_is_key_ = false;
  bool stopped_ = false;
  std::size_t key_start_ = 0;  // where the key being read is on the tape
};

const char* Parser::parse(const char* at, const char* end, bool last) {
  for (;;) {
    if (expect_ == Expect::kTextRest) {
      if (at == end) return last ? nullptr : at;
      at = text_rest(at, end, last);
    } else {
      while (at != end && is_space(*at)) ++at;
      if (at == end) return at;
      const char c = *at;
      switch (expect_) {
        case Expect::kFirstElement:
          if (c == ']') {
            at = close(at);
            continue;
          }
          [[fallthrough]];
        case Expect::kValue: at = value(at, end, last); break;
        case Expect::kFirstKey:
          if (c == '}') {
            at = close(at);
            continue;
          }
          [[fallthrough]];
        case Expect::kKey:
          if (c != '"') return nullptr;
          at = member(at + 1, end, last);
          break;
        case Expect::kColon:
          if (c != ':') return nullptr;
          expect_ = Expect::kValue;
          ++at;
          continue;
        case Expect::kAfterValue:
          if (builder_.at_top()) return nullptr;
          if (c == ',') {
            // The next member or element follows at once in compact text.
            ++at;
            if (builder_.in_object()) {
              expect_ = Expect::kKey;
              if (at != end && *at == '"') at = member(at + 1, end, last);
            } else {
              expect_ = Expect::kValue;
              if (at != end && !is_space(*at)) at = value(at, end, last);
            }
            break;
          }
          if (c != (builder_.in_object() ? '}' : ']')) return nullptr;
          at = close(at);
          continue;
        case Expect::kEnd:
        case Expect::kTextRest: return nullptr;
      }
    }
    if (at == nullptr || stopped_) {
      stopped_ = false;
      return at;
    }
  }
}

inline const char* Parser::other_value(const char* at, const char* end, bool last) {
  switch (*at) {
    case '{': return open(at, true);
    case '[': return open(at, false);
    case 't':
    case 'f':
    case 'n': return literal(at, end, last);
    default: return number(at, end, last);
  }
}

// A member from its key on, as far as it goes, and the members of the same
// object that follow it at once, as in compact text: the key's opening
// quote is behind `at`.
const char* Parser::member(const char* at, const char* end, bool last) {
  for (;;) {
    const unsigned char* expected = builder_.expected_key();
    if (expected != nullptr && is_key(at, end, expected)) {
      builder_.skip_expected_key();
      at += (expected[0] & tape::kLongestTinyString) + 1;
      expect_ = Expect::kColon;
    } else if (const char* quote = plain_key_end(at, end)) {
      // Written at once, without the look a text may need.
      const std::size_t start = builder_.size();
      const std::string_view key(at, static_cast<std::size_t>(quote - at));
      if (key.size() <= DocumentBuilder::kBlock) {
        builder_.string_in_block(key, true);
      } else {
        builder_.string(key, true);
      }
      builder_.key_written(start);
      at = quote + 1;
      expect_ = Expect::kColon;
    } else {
      text_is_key_ = true;
      key_start_ = builder_.size();
      at = text(at, end, last);
      if (at == nullptr || expect_ != Expect::kColon) return at;
    }
    while (at != end && is_space(*at)) ++at;
    if (at == end) return at;
    if (*at != ':') return nullptr;
    expect_ = Expect::kValue;
    ++at;
    while (at != end && is_space(*at)) ++at;
    if (at == end) return at;
    at = value(at, end, last);
    // A value read whole, a text or a number mostly, leaves this object the
    // innermost one: in compact text the next key follows at once. (A value
    // that stops for more bytes stops before it says what comes after it.)
    if (expect_ == Expect::kAfterValue && at != nullptr && end - at >= 2 && at[0] == ',' && at[1] == '"') {
      at += 2;
      expect_ = Expect::kKey;
      continue;
    }
    if (!next_member(at, end, last)) return at;
  }
}

// After a member's value: moves `at` to the next key (its opening quote
// behind), in the object just opened, the same one or, past closing
// brackets and the elements of arrays between, an enclosing one, as in
// compact text: nested events go from key to key without the main loop.
// False when the parser is to go on from `at` as it is.
bool Parser::next_member(const char*& at, const char* end, bool last) {
  for (;;) {
    if (at == nullptr || stopped_ || at == end) return false;
    if (expect_ == Expect::kAfterValue) {
      if (builder_.in_object()) {
        if (*at == '}') {
          at = close(at);
          continue;
        }
        if (end - at < 2 || at[0] != ',' || at[1] != '"') return false;
        at += 2;
        expect_ = Expect::kKey;
        return true;
      }
      if (*at == ']') {
        at = close(at);
        continue;
      }
      if (end - at < 2 || at[0] != ',' || is_space(at[1])) return false;
      expect_ = Expect::kValue;
      at = value(at + 1, end, last);
    } else if (expect_ == Expect::kFirstKey) {
      if (*at != '"') return false;
      ++at;
      return true;
    } else if (expect_ == Expect::kFirstElement) {
      if (*at == ']') {
        at = close(at);
      } else {
        if (is_space(*at)) return false;
        at = value(at, end, last);
      }
    } else {
      return false;
    }
  }
}

inline const char* Parser::open(const char* at, bool object) {
  if (builder_.depth() == kMaxDepth) return nullptr;
  if (object) {
    builder_.begin_object();
    expect_ = Expect::kFirstKey;
  } else {
    builder_.begin_array();
    expect_ = Expect::kFirstElement;
  }
  return at + 1;
}

// True, false and null come in any mix, so they take one way, without a
// branch on which word it is: value() chose this by the first byte, which
// gives the word's tag, its size and its last four bytes, compared as one
// word.
const char* Parser::literal(const char* at, const char* end, bool last) {
  static_assert(tape::kNull == 0 && tape::kFalse == 1 && tape::kTrue == 2);
  static constexpr std::string_view kWords[] = {"null", "false", "true"};
  const bool is_false = *at == 'f';
  const auto tag = static_cast<unsigned char>(is_false ? tape::kFalse : *at == 't' ? tape::kTrue : tape::kNull);
  const std::size_t size = 4 + std::size_t{is_false};
  const auto available = static_cast<std::size_t>(end - at);
  if (available < size) {
    if (std::string_view(at, available) != kWords[tag].substr(0, available)) return nullptr;
    return need_more(at, last);
  }
  if (std::memcmp(at + size - 4, kWords[tag].data() + size - 4, 4) != 0) return nullptr;
  builder_.literal(tag);
  after_value();
  return at + size;
}

inline const char* Parser::number(const char* at, const char* end, bool last) {
  const char* next = at;
  const bool negative = *next == '-';
  if (negative) ++next;
  if (next == end) return need_more(at, last);
  // All the digits, exact while they fit 64 bits.
  std::uint64_t digits = 0;
  bool overflowed = false;
  const char* first_digit = next;
  if (*next == '0') {
    ++next;
  } else if (is_digit(*next)) {
    next = add_digits(next, end, digits);
    // Up to 19 digits always fit. Of 20, those of 10^19 up to 2^64 - 1 do:
    // they begin with 1, and the ones beyond, up to 2 * 10^19, wrap around
    // to less than 10^19.
    if (next - first_digit > 19) {
      overflowed = next - first_digit > 20 || *first_digit != '1' || digits < 10'000'000'000'000'000'000u;
    }
  } else {
    return nullptr;
  }
  const auto integer_digits = next - first_digit;
  std::ptrdiff_t fraction_digits = 0;
  // The zeros before the first significant digit, which add nothing: an
  // integer part of "0" and the zeros that follow the point.
  std::ptrdiff_t leading_zeros = *first_digit == '0' ? 1 : 0;
  bool integral = true;
  if (next != end && *next == '.') {
    integral = false;
    const char* fraction = ++next;
    next = add_fraction_digits(next, end, digits);
    fraction_digits = next - fraction;
    if (fraction_digits == 0) return next == end ? need_more(at, last) : nullptr;
    if (leading_zeros != 0) leading_zeros += leading_zeros_of(fraction, next, end);
  }
  int exponent = 0;
  bool short_exponent = true;
  if (next != end && (*next == 'e' || *next == 'E')) {
    integral = false;
    ++next;
    bool negative_exponent = false;
    if (next != end && (*next == '+' || *next == '-')) negative_exponent = *next++ == '-';
    const char* exponent_digits = next;
    // Wraps around where it is too long to be short.
    unsigned magnitude = 0;
    for (; next != end && is_digit(*next); ++next) magnitude = magnitude * 10 + static_cast<unsigned>(*next - '0');
    if (next == exponent_digits) return next == end ? need_more(at, last) : nullptr;
    short_exponent = next - exponent_digits <= 4;
    exponent = static_cast<int>(negative_exponent ? 0 - magnitude : magnitude);
  }
  // The number may go on in the next piece.
  if (next == end && !last) return need_more(at, last);

  const auto significant_digits = integer_digits + fraction_digits - leading_zeros;
  if (integral) {
    const bool exact = !overflowed;
    if (exact && !negative) {
      builder_.integer(digits);
      after_value();
      return next;
    }
    if (exact && digits <= std::uint64_t{1} << 63) {
      builder_.integer(static_cast<std::int64_t>(0 - digits));
      after_value();
      return next;
    }
  } else if (significant_digits <= 19 && short_exponent) {
    // A short decimal as the digits read: most fractions in a reply are.
    Decimal decimal{negative, digits, 0};
    if (digits != 0) {
      int trailing_zeros = 0;
      for (; decimal.significand % 10 == 0; decimal.significand /= 10) ++trailing_zeros;
      decimal.exponent = exponent - static_cast<int>(fraction_digits) + trailing_zeros;
    }
    if (tape::is_short_decimal(decimal.significand, decimal.exponent)) {
      builder_.number(decimal);
      after_value();
      return next;
    }
    // Its digits are all known: it is no short decimal, and needs the double.
    if (!double_number(text_of(at, next), negative, digits, exponent - static_cast<int>(fraction_digits))) {
      return nullptr;
    }
    after_value();
    return next;
  }
  if (!number_from_text(text_of(at, next))) return nullptr;
  after_value();
  return next;
}

// From the digits where that is quick, else from the text.
bool Parser::double_number(std::string_view text, bool negative, std::uint64_t significand, int exponent) {
  auto nearest = quick_nearest_double(negative, significand, exponent);
  if (!nearest) nearest = nearest_double(text);
  if (!nearest) return false;
  builder_.number(*nearest);
  return true;
}

bool Parser::number_from_text(std::string_view text) {
  const auto inexact = inexact_number(text);
  if (!inexact) return false;
  std::visit([this](const auto& number) { builder_.number(number); }, *inexact);
  return true;
}

#if defined(__SSE2__)
// What a look at 16 bytes of a text finds, a bit for each byte.
struct TextBlock {
  unsigned ends;  // a quote, a backslash or a control character
  unsigned ill;   // a byte that breaks UTF-8, with the bytes before
};

// Checks the 16 `bytes` of a text as UTF-8 all at once, given each byte's
// first, second and third byte before (zeros before the text's start, and
// wherever they are ASCII): see "Checking texts" in DESIGN.md.
TextBlock check_block(__m128i bytes, __m128i back1, __m128i back2, __m128i back3) {
  const auto mask = [](__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); };
  const auto set = [](unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
  const __m128i zero = _mm_setzero_si128();
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, set(0x1F)), bytes);
  const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, set('"')), _mm_cmpeq_epi8(bytes, set('\\'))),
                                    control);
  // A continuation byte is due after a lead (C0 and up), two after one of
  // three bytes or more (E0 and up), three after one of four (F0 and up),
  // and nowhere else. A saturating subtraction leaves a byte non-zero only
  // where it is at least the bound.
  const __m128i due = _mm_cmpgt_epi8(
      _mm_or_si128(_mm_or_si128(_mm_subs_epu8(back1, set(0xBF)), _mm_subs_epu8(back2, set(0xDF))),
                   _mm_subs_epu8(back3, set(0xEF))),
      zero);
  // As signed bytes, 80..BF are the ones below C0.
  const __m128i continuation = _mm_cmplt_epi8(bytes, set(0xC0));
  // Bytes that begin no character: C0, C1 and F5 to FF.
  const __m128i no_lead = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, set(0xFE)), set(0xC0)),
                                       _mm_cmpgt_epi8(_mm_subs_epu8(bytes, set(0xF4)), zero));
  // The narrower range of the byte after E0 (A0..BF: not overlong), ED
  // (80..9F: no surrogate), F0 (90..BF: not overlong) and F4 (80..8F: not
  // beyond U+10FFFF); elsewhere a continuation byte is 80..BF already.
  const __m128i below_a0 = _mm_cmplt_epi8(bytes, set(0xA0));
  const __m128i below_90 = _mm_cmplt_epi8(bytes, set(0x90));
  const __m128i out_of_range = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(back1, set(0xE0)), below_a0),
                   _mm_andnot_si128(below_a0, _mm_cmpeq_epi8(back1, set(0xED)))),
      _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(back1, set(0xF0)), below_90),
                   _mm_andnot_si128(below_90, _mm_cmpeq_epi8(back1, set(0xF4)))));
  const __m128i ill = _mm_or_si128(_mm_or_si128(_mm_xor_si128(due, continuation), no_lead), out_of_range);
  return TextBlock{mask(ends), mask(ill)};
}

// Where the character that the well-formed bytes [start, at) leave
// unfinished begins: `at` when they end on a character boundary.
const char* character_start(const char* start, const char* at) {
  for (std::ptrdiff_t back = 1; back <= 3 && at - back >= start; ++back) {
    const auto byte = static_cast<unsigned char>(at[-back]);
    if (byte < 0x80) return at;
    if (byte >= 0xC0) {
      const std::ptrdiff_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return length > back ? at - back : at;
    }
  }
  return at;
}

// Checks the text from `at` 16 bytes at a time while that is possible and
// sees nothing wrong. Returns where it stopped: the end of the text (a
// quote, a backslash or a control character), or where the byte by byte
// check is to go on: at the last block's unfinished character, or at the
// start of the character a fault lies in or behind.
const char* scan_blocks(const char* at, const char* end, bool& plain, bool& ended) {
  const char* const start = at;
  // Plain text first, up to the end of the text, as ASCII texts are, or
  // to the first block with a byte to look at closer.
  for (; end - at >= 16; at += 16) {
    const unsigned plain_bytes = plain_prefix_of_16(at);
    if (plain_bytes == 16) continue;
    if (static_cast<unsigned char>(at[plain_bytes]) >= kDelete) break;
    ended = true;
    return at + plain_bytes;
  }
  if (end - at < 16) return character_start(start, at);
  // This block has DEL or a byte beyond ASCII before the text's end.
  plain = false;
  // The bytes before it are plain: none of them begins a character.
  const char* const first = at;
  // Whether the block is to be checked as UTF-8 at once: the first one has
  // a byte beyond plain text, and a later one may have a character run on
  // into it from the block before.
  bool check_whole = true;
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if (!check_whole) {
      const unsigned plain_bytes = plain_prefix_of_16(at);
      if (plain_bytes == 16) continue;
      if (static_cast<unsigned char>(at[plain_bytes]) < kDelete) {
        ended = true;
        return at + plain_bytes;
      }
    }
    // Each byte's first, second and third byte before: after the first
    // block, the block before read again from one byte on, as loads cost
    // less than shifting two blocks together.
    const auto before = [at](int back) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - back)); };
    const TextBlock block = at == first ? check_block(bytes, _mm_slli_si128(bytes, 1), _mm_slli_si128(bytes, 2),
                                                      _mm_slli_si128(bytes, 3))
                                        : check_block(bytes, before(1), before(2), before(3));
    // Most blocks of a long text neither end it nor show a fault.
    if ((block.ends | block.ill) != 0) {
      const auto stop = static_cast<unsigned>(std::countr_zero(block.ends | 0x10000u));
      // Up to and with the byte that ends the text: no character may run into it.
      if ((block.ill & ((2u << stop) - 1)) != 0) return character_start(start, at);
      if (stop != 16) {
        ended = true;
        return at + stop;
      }
    }
    // A character runs on into the next block only from a last byte beyond ASCII.
    check_whole = (_mm_movemask_epi8(bytes) & 0x8000) != 0;
  }
  return character_start(start, at);
}
#endif

// Passes over the bytes a text holds as they are (printable ASCII, DEL and
// well-formed characters beyond ASCII) and returns where it stopped: the
// end, a quote, a backslash, a control character, or a character beyond
// ASCII that `character` says is kIllFormed or kUnfinished. `plain` turns
// false at DEL or a character beyond ASCII.
const char* scan_text(const char* at, const char* end, bool& plain, int& character) {
#if defined(__SSE2__)
  bool ended = false;
  at = scan_blocks(at, end, plain, ended);
  if (ended) return at;
#endif
  for (;;) {
    at = find_special(at, end);
    if (at == end) return at;
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < kDelete) return at;
    plain = false;
    if (byte == kDelete) {
      ++at;
      continue;
    }
    // Characters beyond ASCII mostly come in runs: checked one after another.
    do {
      character = text::character_length(at, end);
      if (character <= 0) return at;
      at += character;
    } while (at != end && static_cast<unsigned char>(*at) >= 0x80);
  }
}

// The opening quote is behind `at`. Most texts end in the same piece without
// an escape: they are found whole and written in one go, marked plain when
// they are.
const char* Parser::text(const char* at, const char* end, bool last) {
  // A text that ends at a quote in this piece is written whole.
  const auto whole = [&](const char* quote, bool plain) -> const char* {
    const auto size = static_cast<std::size_t>(quote - at);
    if (size > kMaxTextSize) return nullptr;
    if (size <= DocumentBuilder::kBlock && end - at >= static_cast<std::ptrdiff_t>(DocumentBuilder::kBlock)) {
      builder_.string_in_block(std::string_view(at, size), plain);
    } else {
      builder_.string(std::string_view(at, size), plain);
    }
    after_text();
    return quote + 1;
  };
  const char* from = at;
#if defined(__SSE2__)
  // Most values are plain texts of up to 32 bytes: both blocks are looked
  // at together and copied whole, so texts of either length take the same
  // way.
  if (end - at >= static_cast<std::ptrdiff_t>(2 * DocumentBuilder::kBlock)) {
    const std::uint32_t quotes = quotes_of_16(at) | quotes_of_16(at + 16) << 16;
    const std::uint32_t not_plain = not_plain_of_16(at) | not_plain_of_16(at + 16) << 16;
    const auto size = static_cast<std::size_t>(std::countr_zero(quotes));
    if (quotes != 0 && plain_up_to_first_quote(not_plain, quotes)) {
      builder_.string_in_two_blocks(std::string_view(at, size), true);
      after_text();
      return at + size + 1;
    }
  }
  // Longer plain texts are passed 16 bytes at a time to their quote, and
  // need no other look either. Any other text is checked from the first
  // block that is not all plain.
  for (; end - from >= 16; from += 16) {
    const unsigned plain_bytes = plain_prefix_of_16(from);
    if (plain_bytes == 16) continue;
    if (from[plain_bytes] == '"') return whole(from + plain_bytes, true);
    break;
  }
#endif
  bool plain = true;
  int character = 0;
  const char* next = scan_text(from, end, plain, character);
  if (next != end && *next == '"') return whole(next, plain);
#if defined(__SSE2__)
  if (next != end && *next == '\\') return escaped_text(at, next, end, last);
#endif
  builder_.string_part(std::string_view(at, static_cast<std::size_t>(next - at)));
  expect_ = Expect::kTextRest;
  return text_rest(next, end, last);
}

#if defined(__SSE2__)
// A text from `at` that has its first escape at `escape_at`: as long as
// it goes on in plain runs and escapes within the piece, it is decoded
// into a buffer, so a short one, as a note of a few words with a line break
// or quotes in it, is written whole, with no parts. A longer one, or one
// with anything else in it, goes on from where the buffer stops, as the
// rest of a text of which the buffer is the first part.
const char* Parser::escaped_text(const char* at, const char* escape_at, const char* end, bool last) {
  // Texts that fit a tiny string, and room for a block of 16 copied whole
  // past one and for an escape after it.
  constexpr std::size_t kLongest = tape::kLongestTinyString;
  char decoded[kLongest + 16];
  auto size = static_cast<std::size_t>(escape_at - at);
  const char* next = escape_at;
  if (size <= kLongest) {
    std::memcpy(decoded, at, size);
    for (;;) {
      std::size_t written = 0;
      const int taken = escape(next, end, decoded + size, written);
      if (taken <= 0) break;
      size += written;
      next += taken;
      unsigned plain_bytes = 16;
      while (plain_bytes == 16 && end - next >= 16) {
        plain_bytes = plain_prefix_of_16(next);
        if (size + plain_bytes > kLongest) break;
        std::memcpy(decoded + size, next, 16);
        size += plain_bytes;
        next += plain_bytes;
      }
      if (plain_bytes == 16 || *next != '\\' || size > kLongest - 4) break;
    }
    if (next != end && *next == '"') {
      builder_.string(std::string_view(decoded, size));
      after_text();
      return next + 1;
    }
    builder_.string_part(std::string_view(decoded, size));
  } else {
    builder_.string_part(std::string_view(at, size));
  }
  expect_ = Expect::kTextRest;
  return text_rest(next, end, last);
}
#endif

const char* Parser::text_rest(const char* at, const char* end, bool last) {
  for (;;) {
    bool plain = true;
    int character = 0;
    const char* next = scan_text(at, end, plain, character);
    builder_.string_part(std::string_view(at, static_cast<std::size_t>(next - at)));
    if (builder_.open_string_size() > kMaxTextSize) return nullptr;
    if (next == end) return last ? nullptr : end;
    if (static_cast<unsigned char>(*next) >= 0x80) {
      return character == kUnfinished ? need_more(next, last) : nullptr;
    }
    if (*next == '"') {
      builder_.string_end();
      after_text();
      return next + 1;
    }
    if (*next != '\\') return nullptr;  // a control character
    // Escapes mostly come in runs, as texts escaped to ASCII are, with
    // single plain bytes among them (the spaces between words): a run is
    // decoded into one part, so the end of a word is no end of the run.
    char decoded[256];
    std::size_t size = 0;
    int taken = 0;
    do {
      std::size_t written = 0;
      taken = escape(next, end, decoded + size, written);
      if (taken == kIllFormed) return nullptr;
      if (taken == kUnfinished) break;
      size += written;
      next += taken;
      if (end - next >= 2 && next[1] == '\\' && kPlainText[static_cast<unsigned char>(*next)]) {
        decoded[size++] = *next++;
      }
    } while (next != end && *next == '\\' && size <= sizeof decoded - 5);
    builder_.string_part(std::string_view(decoded, size));
    if (taken == kUnfinished) return need_more(next, last);
    at = next;
  }
}

}  // namespace

struct StreamReader::State {
  Parser parser;
  // The bytes of an unfinished unit at the end of the last piece.
  std::string carried;
  // Outside a text, that unit is a number or a literal, checked as it grows.
  TokenPrefix token;
  bool failed = false;

  // The bytes from `from` on are carried to the next piece.
  void carry(const char* from, const char* end) {
    carried.assign(from, end);
    if (!carried.empty() && !parser.in_text()) token.start(carried);
  }
};

StreamReader::StreamReader() : state_(std::make_unique<State>()) {}

StreamReader::~StreamReader() = default;

bool StreamReader::write(std::string_view piece) {
  State& state = *state_;
  if (state.failed) return false;
  // Whitespace between units, such as the line feed that joins the data
  // lines of an event, needs no parsing.
  if (state.carried.empty() && !state.parser.in_text() && std::ranges::all_of(piece, is_space)) return true;
  if (!state.carried.empty()) {
    // Completes the carried unit with the bytes it needs from this piece.
    const std::size_t carried = state.carried.size();
    std::size_t taken = std::min(piece.size(), kLongestTextUnit);
    if (!state.parser.in_text()) {
      const auto token = state.token.take(piece);
      if (!token) {
        state.failed = true;
        return false;
      }
      if (*token == piece.size()) {
        // Still unfinished: a long number is not read again for each piece.
        state.carried += piece;
        return true;
      }
      taken = *token + 1;
    }
    state.carried += piece.substr(0, taken);
    const char* start = state.carried.data();
    const char* stop = state.parser.parse(start, start + state.carried.size(), false);
    if (stop == nullptr) {
      state.failed = true;
      return false;
    }
    const auto used = static_cast<std::size_t>(stop - start);
    if (used < carried) {
      // The piece was too short to finish the unit, and is all taken.
      state.carry(stop, start + state.carried.size());
      return true;
    }
    state.carried.clear();
    piece.remove_prefix(used - carried);
  }
  const char* stop = state.parser.parse(piece.data(), piece.data() + piece.size(), false);
  if (stop == nullptr) {
    state.failed = true;
    return false;
  }
  state.carry(stop, piece.data() + piece.size());
  return true;
}

bool StreamReader::failed() const { return state_->failed; }

// Outside a text only the ASCII of a number or a literal is held back.
std::string_view StreamReader::unchecked_text() const {
  const State& state = *state_;
  if (state.failed || !state.parser.in_text()) return {};
  return state.carried;
}

std::optional<Document> StreamReader::finish() {
  State& state = *state_;
  if (state.failed) return std::nullopt;
  const char* start = state.carried.data();
  if (state.parser.parse(start, start + state.carried.size(), true) == nullptr || !state.parser.complete()) {
    return std::nullopt;
  }
  return std::move(state.parser).finish();
}

std::optional<Document> read_document(std::string_view text) {
  Parser parser;
  if (parser.parse(text.data(), text.data() + text.size(), true) == nullptr || !parser.complete()) {
    return std::nullopt;
  }
  return std::move(parser).finish();
}

std::optional<value> read(std::string_view text) {
  auto document = read_document(text);
  if (!document) return std::nullopt;
  return document->root().to_value();
}

}  // namespace qw::json
