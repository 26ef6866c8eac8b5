#pragma once

// Well-formed UTF-8 characters, one at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qw::text {

// What a UTF-8 lead byte beyond ASCII asks of the bytes after it: how many
// continuation bytes follow, and the range the first of them must fall in
// (later ones fall in 0x80..0xBF). That first range is what rules out
// overlong forms, surrogates and code points beyond U+10FFFF.
struct Utf8Lead {
  std::uint8_t continuation_bytes;
  std::uint8_t low;
  std::uint8_t high;
};

// nullopt for a byte that cannot begin a well-formed character.
constexpr std::optional<Utf8Lead> utf8_lead(std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return Utf8Lead{1, 0x80, 0xBF};
  if (byte >= 0xE0 && byte <= 0xEF) {
    return Utf8Lead{2, static_cast<std::uint8_t>(byte == 0xE0 ? 0xA0 : 0x80),
                    static_cast<std::uint8_t>(byte == 0xED ? 0x9F : 0xBF)};
  }
  if (byte >= 0xF0 && byte <= 0xF4) {
    return Utf8Lead{3, static_cast<std::uint8_t>(byte == 0xF0 ? 0x90 : 0x80),
                    static_cast<std::uint8_t>(byte == 0xF4 ? 0x8F : 0xBF)};
  }
  return std::nullopt;
}

inline constexpr int kIllFormed = 0;
inline constexpr int kUnfinished = -1;

// The length of the well-formed character that begins with the byte beyond
// ASCII at `at`; kIllFormed, or kUnfinished when the bytes end inside it.
inline int character_length(const char* at, const char* end) {
  const auto lead = utf8_lead(static_cast<std::uint8_t>(*at));
  if (!lead) return kIllFormed;
  std::uint8_t low = lead->low;
  std::uint8_t high = lead->high;
  for (int i = 1; i <= lead->continuation_bytes; ++i) {
    if (at + i == end) return kUnfinished;
    const auto byte = static_cast<std::uint8_t>(at[i]);
    if (byte < low || byte > high) return kIllFormed;
    low = 0x80;
    high = 0xBF;
  }
  return lead->continuation_bytes + 1;
}

// The length of the character a byte begins as the decoder below reads
// it: 1 for ASCII, else 4 from F0, 3 from E0, 2 below.
constexpr std::size_t sequence_length(std::uint8_t lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The code point of the character of valid UTF-8 at `at`, `length` bytes
// long (its sequence_length).
inline char32_t decode_sequence(const char* at, std::size_t length) {
  const auto byte = [at](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(at[i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
// Inline: the document writer decodes every character beyond ASCII it escapes.
inline char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
  const auto lead = static_cast<std::uint8_t>(utf8[pos]);
  const std::size_t length = sequence_length(lead);
  if (length <= utf8.size() - pos) {
    const char32_t c = decode_sequence(utf8.data() + pos, length);
    pos += length;
    return c;
  }
  // A character cut short by the end: the bits of what there is of it.
  char32_t c = lead & (0x7F >> length);
  for (++pos; pos < utf8.size(); ++pos) c = (c << 6) | (static_cast<std::uint8_t>(utf8[pos]) & 0x3F);
  return c;
}

// Writes the UTF-8 encoding of the scalar value `code_point` at `out` and
// returns its length, 1 to 4 bytes.
inline std::size_t put_utf8(char32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

}  // namespace qw::text
