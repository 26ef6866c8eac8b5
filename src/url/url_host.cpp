#include "url/url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "url/url_percent.hpp"

namespace qw::url::detail {
namespace {

// ---- IPv6 ----

using Ipv6Address = std::array<std::uint16_t, 8>;

constexpr char32_t kEndOfInput = std::numeric_limits<char32_t>::max();

using text::hex_digit_value;
using text::is_ascii_digit;

// Pieces of up to four hex digits separated by ":", at most one "::" standing
// for a run of zero pieces, and optionally a dotted IPv4 address filling the
// last two pieces.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEndOfInput; };

  if (at(pointer) == U':') {
    if (at(pointer + 1) != U':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEndOfInput) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == U':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == U'.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEndOfInput) {
        if (numbers_seen > 0) {
          if (at(pointer) != U'.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(at(pointer))) {
          const unsigned digit = at(pointer) - U'0';
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            *ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == U':') {
      ++pointer;
      if (at(pointer) == kEndOfInput) return std::nullopt;
    } else if (at(pointer) != kEndOfInput) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after "::" to the end; the zeros they leave are the run.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces without leading zeros; the first longest run of two
// or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    std::size_t run = 0;
    while (i + run < address.size() && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  constexpr std::string_view kHex = text::kLowerHexDigits;
  std::string out = "[";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

// Any value from 2^32 on is too large for every position, so larger numbers
// are clamped there instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 32;

// A decimal, "0x"/"0X" hexadecimal or "0"-prefixed octal number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text.front() == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4NumberCap);
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == text.npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A domain whose last label (ignoring one trailing dot) is a number must be
// an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == last.npos) return true;
  return parse_ipv4_number(last).has_value();
}

// One to four numbers; the last fills all the bytes the others leave.
std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- domain names ----

// Besides the forbidden code points, anything beyond ASCII is refused: ICU
// marks a label it could not convert with U+FFFD.
bool is_forbidden_in_ascii_domain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

bool is_ascii_compatible_encoding(std::string_view label) {
  return label.size() >= 4 && text::ascii_lower(label[0]) == 'x' && text::ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

}  // namespace

// Every character ASCII, which the mapping leaves alone or lowers and which
// raises none of the checked errors, and no label in the "xn--" form, which
// would be decoded and checked. Most hosts are such.
bool maps_to_its_lower_case(std::string_view domain) {
  return std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
         std::ranges::none_of(split_on_dots(domain), is_ascii_compatible_encoding);
}

// The options browsers use: bidi and joiner checks on, STD3 rules off,
// nontransitional. Hyphen placement and DNS lengths are not checked, so ICU's
// reports of those are ignored.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, IdnaCloser> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status));
  if (U_FAILURE(status)) return std::nullopt;

  std::string out(domain.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()),
                             out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.resize(static_cast<std::size_t>(length));
    length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

namespace {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  auto out = maps_to_its_lower_case(domain) ? std::optional(text::ascii_lower(domain)) : uts46_to_ascii(domain);
  if (!out || out->empty()) return std::nullopt;
  for (const char c : *out) {
    if (is_forbidden_in_ascii_domain(c)) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view text) {
  if (text.starts_with(U'[')) {
    if (!text.ends_with(U']') || text.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  const std::string domain = text::utf8_lossy(percent_decode(text::encode_utf8(text)));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace qw::url::detail
