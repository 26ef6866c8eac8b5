#include "tls/pem_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "text/ascii.hpp"

namespace qw::tls {
namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kBoundarySuffix = "-----";
constexpr std::string_view kCertificateLabel = "CERTIFICATE";
// Lines quoted in descriptions are cut here; a damaged file may hold megabytes on one line.
constexpr std::size_t kQuotedLineLimit = 80;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks_end(std::string_view line) {
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

// The line in double quotes, with anything but printable ASCII escaped.
std::string quoted(std::string_view line) {
  constexpr std::string_view kHex = text::kLowerHexDigits;
  std::string out = "\"";
  for (const char c : line.substr(0, kQuotedLineLimit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  out += '"';
  if (line.size() > kQuotedLineLimit) out += "...";
  return out;
}

// The label of a section start line, or nullopt when the line is not a
// well-formed start (it must end in exactly five hyphens, blanks aside).
std::optional<std::string_view> section_label(std::string_view line) {
  const std::string_view trimmed = trim_blanks_end(line);
  if (trimmed.size() < kBeginPrefix.size() + kBoundarySuffix.size() || !trimmed.ends_with(kBoundarySuffix)) {
    return std::nullopt;
  }
  const std::string_view label =
      trimmed.substr(kBeginPrefix.size(), trimmed.size() - kBeginPrefix.size() - kBoundarySuffix.size());
  if (label.ends_with('-')) return std::nullopt;
  return label;
}

// The value of each base64 character of the standard alphabet; -1 for any other byte.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t index = 0; index < kAlphabet.size(); ++index) {
    values[static_cast<unsigned char>(kAlphabet[index])] = static_cast<std::int8_t>(index);
  }
  return values;
}();

int base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

// The bits each byte stands for at each place of a quantum, already shifted
// to it, and the top bit for a byte outside the alphabet: a quantum decodes
// with four lookups, and one test tells whether all four were valid.
constexpr std::uint32_t kInvalidQuantum = 0x80000000u;
constexpr auto kQuantumBits = [] {
  std::array<std::array<std::uint32_t, 256>, 4> bits{};
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const int value = kBase64Values[byte];
      bits[place][byte] = value < 0 ? kInvalidQuantum : static_cast<std::uint32_t>(value) << (18 - 6 * place);
    }
  }
  return bits;
}();

std::string describe_bad_character(char c, std::size_t offset) {
  const auto byte = static_cast<unsigned char>(c);
  std::string what = byte >= 0x21 && byte < 0x7f ? std::string("invalid character '") + c + "'"
                                                 : "invalid byte " + quoted(std::string_view(&c, 1));
  return what + " at offset " + std::to_string(offset);
}

// Standard alphabet, padded to whole quantums; padding only at the very end.
// Bits left over in the last quantum are ignored.
std::variant<std::string, PemDefect> decode_base64(std::string_view encoded) {
  const auto defect = [](std::string detail) { return PemDefect{"base64 decode error: " + detail}; };
  if (encoded.size() % 4 != 0) {
    return defect("invalid length " + std::to_string(encoded.size()) + ", not a multiple of 4");
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < encoded.size() && encoded[encoded.size() - 1 - padding] == '=') ++padding;
  const std::size_t data_size = encoded.size() - padding;

  // Sized for whole quantums up front and cut back after them: appending
  // three bytes at a time costs more than the decoding itself.
  std::string decoded(data_size / 4 * 3, '\0');
  char* out = decoded.data();
  // Whole quantums of valid characters four at a time; the rest, and the
  // quantum with a bad character, one character at a time.
  std::size_t offset = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
  for (; offset + 4 <= data_size; offset += 4) {
    const std::uint32_t bits = kQuantumBits[0][in[offset]] | kQuantumBits[1][in[offset + 1]] |
                               kQuantumBits[2][in[offset + 2]] | kQuantumBits[3][in[offset + 3]];
    if ((bits & kInvalidQuantum) != 0) break;
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
    out += 3;
  }
  decoded.resize(static_cast<std::size_t>(out - decoded.data()));
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (; offset < data_size; ++offset) {
    const int value = base64_value(encoded[offset]);
    if (value < 0) {
      if (encoded[offset] == '=') return defect("invalid padding at offset " + std::to_string(offset));
      return defect(describe_bad_character(encoded[offset], offset));
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      decoded += static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  // One data character in the last quantum cannot encode a byte.
  if (data_size % 4 == 1) return defect("invalid padding at offset " + std::to_string(data_size));
  return decoded;
}

}  // namespace

void PemReader::feed(std::string_view piece) {
  // Lines end at the last line end of the piece; what follows it waits for
  // the next piece (or for finish()).
  std::size_t complete_size = piece.size();
  while (complete_size > 0 && piece[complete_size - 1] != '\n' && piece[complete_size - 1] != '\r') {
    --complete_size;
  }
  if (complete_size == 0) {
    partial_line_ += piece;
    return;
  }
  std::string_view complete = piece.substr(0, complete_size);
  if (!partial_line_.empty()) {
    const std::size_t first_end = complete.find_first_of("\r\n");
    partial_line_ += complete.substr(0, first_end);
    take_line(partial_line_);
    complete.remove_prefix(first_end + 1);
  }
  take_lines(complete);
  partial_line_.assign(piece.substr(complete_size));
}

std::vector<PemItem> PemReader::finish() {
  if (!partial_line_.empty()) take_line(partial_line_);
  partial_line_.clear();
  if (state_ == State::in_section) report_missing_end();
  state_ = State::outside;
  return std::exchange(items_, {});
}

void PemReader::take_lines(std::string_view text) {
  // Each kind of line end is searched for on its own, from where the last
  // one found was passed: bundles are long and lines short, and single-byte
  // searches are many times faster than one for either byte.
  std::size_t next_line_feed = text.find('\n');
  std::size_t next_carriage_return = text.find('\r');
  std::size_t position = 0;
  while (position < text.size()) {
    if (next_line_feed < position) next_line_feed = text.find('\n', position);
    if (next_carriage_return < position) next_carriage_return = text.find('\r', position);
    const std::size_t line_end = std::min({next_line_feed, next_carriage_return, text.size()});
    take_line(text.substr(position, line_end - position));
    position = line_end + 1;
  }
}

void PemReader::take_line(std::string_view line) {
  if (state_ != State::outside) {
    if (line.starts_with(kBeginPrefix)) {
      // A new section before this one ended: this one has lost its end.
      if (state_ == State::in_section) report_missing_end();
      state_ = State::outside;
    } else if (line.starts_with(kEndPrefix)) {
      end_section(line);
      return;
    } else {
      take_content(line);
      return;
    }
  }
  if (line.starts_with(kBeginPrefix)) begin_section(line);
}

void PemReader::begin_section(std::string_view line) {
  const auto label = section_label(line);
  if (!label) {
    items_.push_back(PemDefect{"illegal section start: " + quoted(line)});
    return;
  }
  label_.assign(*label);
  content_.clear();
  state_ = State::in_section;
}

void PemReader::end_section(std::string_view line) {
  const bool matches = trim_blanks_end(line) == end_marker();
  const bool was_open = state_ == State::in_section;
  state_ = State::outside;
  if (!was_open) return;
  if (!matches) {
    report_missing_end();
    return;
  }
  if (label_ != kCertificateLabel) return;
  std::visit([this](auto&& item) { items_.emplace_back(std::move(item)); }, decode_base64(content_));
}

void PemReader::take_content(std::string_view line) {
  if (state_ != State::in_section || label_ != kCertificateLabel) return;
  // Two single-byte searches are cheaper than a test of every character.
  if (line.find(' ') == std::string_view::npos && line.find('\t') == std::string_view::npos) {
    content_ += line;
  } else {
    for (const char c : line) {
      if (!is_blank(c)) content_ += c;
    }
  }
  if (content_.size() > kMaxPemSectionSize) {
    items_.push_back(PemDefect{"PEM section exceeds maximum allowed size of 10 MB"});
    content_.clear();
    state_ = State::skipping_section;
  }
}

void PemReader::report_missing_end() {
  items_.push_back(PemDefect{"missing section end marker: " + quoted(end_marker())});
}

std::string PemReader::end_marker() const {
  return std::string(kEndPrefix) + label_ + std::string(kBoundarySuffix);
}

std::vector<PemItem> read_pem_certificates(std::string_view text) {
  PemReader reader;
  reader.feed(text);
  return reader.finish();
}

}  // namespace qw::tls
