#include "json/writers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "text/unicode.hpp"

namespace qw::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kSpillSize = 256 * 1024;

// The bytes a document text carries as they are: printable ASCII apart from
// the quote and the backslash.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x7F; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// The text being written and where it goes once it has grown.
struct Output {
  std::string& text;
  const Spill* spill;

  void spill_if_large() {
    if (spill != nullptr && text.size() >= kSpillSize) (*spill)(text);
  }
};

void append_u_escape(std::string& out, unsigned unit) {
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(escape, 6);
}

// Escapes shared by both writers; returns false for bytes they leave alone.
bool append_common_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    default:
      if (byte < 0x20) {
        append_u_escape(out, byte);
        return true;
      }
      return false;
  }
}

void append_ascii_string(Output& output, std::string_view utf8) {
  std::string& out = output.text;
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    output.spill_if_large();
    // Copy runs of printable ASCII at once: long texts are mostly that. A
    // run is cut where the output would outgrow a spill.
    const std::size_t run_end = std::min(utf8.size(), pos + kSpillSize);
    std::size_t run = pos;
    while (run < run_end && kPlainAscii[static_cast<unsigned char>(utf8[run])]) ++run;
    out.append(utf8, pos, run - pos);
    pos = run;
    if (pos == utf8.size()) break;
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (kPlainAscii[byte]) continue;
    if (append_common_escape(out, byte)) {
      ++pos;
      continue;
    }
    const char32_t code_point = text::next_code_point(utf8, pos);
    if (code_point >= 0x10000) {
      const char32_t offset = code_point - 0x10000;
      append_u_escape(out, 0xD800 + (offset >> 10));
      append_u_escape(out, 0xDC00 + (offset & 0x3FF));
    } else {
      append_u_escape(out, code_point);
    }
  }
  out.push_back('"');
}

void append_raw_string(Output& output, std::string_view utf8) {
  append_request_string(output.text, utf8);
}

// Lays out a number given as its significant digits (no trailing zeros, at
// most 17) and the place of the decimal point (value = 0.digits * 10^point):
// integral values keep ".0", only very large or small ones use "e".
void append_layout(std::string& out, std::string_view digits, int point) {
  const std::size_t length = digits.size();
  const auto whole = static_cast<std::size_t>(point);
  if (point >= static_cast<int>(length) && point <= 16) {
    out += digits;
    out.append(whole - length, '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, whole);
    out.push_back('.');
    out += digits.substr(whole);
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    char exponent_digits[8];
    out.append(exponent_digits, std::to_chars(exponent_digits, exponent_digits + sizeof exponent_digits,
                                              point - 1).ptr);
  }
}

// A decimal's digits are already the shortest ones of its double.
void append_decimal(std::string& out, const Decimal& decimal) {
  if (decimal.negative) out.push_back('-');
  char digits[24];
  const auto length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr - digits);
  const int point = decimal.significand == 0 ? 1 : decimal.exponent + length;
  append_layout(out, std::string_view(digits, static_cast<std::size_t>(length)), point);
}

struct Member {
  std::string_view key;
  Node value;
};

// The members of an object in ascending byte order of their keys, each key
// once, with its last value (most objects are small enough for `small`).
std::span<const Member> sorted_members(Node object, std::array<Member, 16>& small,
                                       std::vector<Member>& large) {
  std::size_t count = 0;
  object.for_each_member([&](std::string_view key, Node value) {
    if (count < small.size()) {
      small[count] = Member{key, value};
    } else {
      if (count == small.size()) large.assign(small.begin(), small.end());
      large.push_back(Member{key, value});
    }
    ++count;
  });
  const std::span<Member> members(count <= small.size() ? small.data() : large.data(), count);
  const auto before = [](const Member& a, const Member& b) {
    // Keys of one object mostly differ in their first byte.
    if (!a.key.empty() && !b.key.empty() && a.key.front() != b.key.front()) {
      return static_cast<unsigned char>(a.key.front()) < static_cast<unsigned char>(b.key.front());
    }
    return a.key < b.key;
  };
  if (count <= small.size()) {
    // Insertion sort: stable, and without the buffer a stable sort takes.
    for (std::size_t i = 1; i < count; ++i) {
      const Member member = members[i];
      std::size_t j = i;
      for (; j > 0 && before(member, members[j - 1]); --j) members[j] = members[j - 1];
      members[j] = member;
    }
  } else {
    std::stable_sort(members.begin(), members.end(), before);
  }
  // A repeated key keeps its last member, which the stable sort left last.
  const auto kept = std::unique(members.rbegin(), members.rend(),
                                [](const Member& a, const Member& b) { return a.key == b.key; });
  return members.last(static_cast<std::size_t>(kept - members.rbegin()));
}

template <void (*AppendString)(Output&, std::string_view)>
void append_value(Output& output, Node value);

template <void (*AppendString)(Output&, std::string_view)>
void append_object(Output& output, Node object) {
  output.text.push_back('{');
  bool first = true;
  std::array<Member, 16> small{};
  std::vector<Member> large;
  for (const auto& member : sorted_members(object, small, large)) {
    if (!first) output.text.push_back(',');
    first = false;
    AppendString(output, member.key);
    output.text.push_back(':');
    append_value<AppendString>(output, member.value);
    output.spill_if_large();
  }
  output.text.push_back('}');
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

template <void (*AppendString)(Output&, std::string_view)>
void append_value(Output& output, Node value) {
  std::string& out = output.text;
  switch (value.kind()) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += value.as_bool() ? "true" : "false"; break;
    case Kind::unsigned_integer: append_integer(out, value.as_unsigned()); break;
    case Kind::negative_integer: append_integer(out, value.as_negative()); break;
    case Kind::number:
      if (const auto decimal = value.as_decimal()) {
        append_decimal(out, *decimal);
      } else {
        append_number(out, value.as_double());
      }
      break;
    case Kind::string: AppendString(output, value.as_string()); break;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      value.for_each_element([&](Node element) {
        if (!first) out.push_back(',');
        first = false;
        append_value<AppendString>(output, element);
        output.spill_if_large();
      });
      out.push_back(']');
      break;
    }
    case Kind::object: append_object<AppendString>(output, value); break;
  }
}

}  // namespace

void append_number(std::string& out, double number) {
  // Shortest round-trip digits and decimal exponent.
  char buffer[32];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const auto e_at = scientific.find('e');
  // The significant digits without the point: at most 17 of them.
  char digit_buffer[24];
  std::size_t length = 0;
  digit_buffer[length++] = scientific[0];
  for (std::size_t i = 2; i < e_at; ++i) digit_buffer[length++] = scientific[i];
  int exponent = 0;
  std::from_chars(scientific.data() + e_at + 1 + (scientific[e_at + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  append_layout(out, std::string_view(digit_buffer, length), exponent + 1);
}

void append_request_string(std::string& out, std::string_view utf8) {
  out.push_back('"');
  std::size_t from = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(utf8, from, pos - from);
    append_common_escape(out, byte);
    from = pos + 1;
  }
  out.append(utf8, from);
  out.push_back('"');
}

void append_document(std::string& out, Node value, const Spill* spill) {
  Output output{out, spill};
  append_value<append_ascii_string>(output, value);
}

void append_document(std::string& out, const boost::json::value& value, const Spill* spill) {
  append_document(out, Document::from_value(value).root(), spill);
}

void append_document(std::string& out, const boost::json::object& object, const Spill* spill) {
  append_document(out, Document::from_object(object).root(), spill);
}

std::string document_text(Node value) {
  std::string out;
  append_document(out, value);
  return out;
}

std::string document_text(const boost::json::value& value) {
  return document_text(Document::from_value(value).root());
}

void append_request_value(std::string& out, const boost::json::value& value) {
  Output output{out, nullptr};
  append_value<append_raw_string>(output, Document::from_value(value).root());
}

}  // namespace qw::json
