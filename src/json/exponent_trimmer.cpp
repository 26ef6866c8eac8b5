#include "json/exponent_trimmer.hpp"

namespace qw::json {
namespace {

constexpr int kKeptExponentDigits = 9;
// A mantissa shifts the value's magnitude by at most its own length; well
// below 10^8 it cannot bring a shortened exponent back into range. A number
// with a longer one and such an exponent is refused rather than misjudged.
constexpr std::size_t kLongestTrimmableMantissa = 90'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t ExponentTrimmer::scan_string(std::string_view text, std::size_t at) {
  for (;;) {
    while (at < text.size() && text[at] != '"' && text[at] != '\\') ++at;
    if (at == text.size()) {
      state_ = State::kString;
      return at;
    }
    if (text[at] == '"') {
      state_ = State::kValue;
      return at + 1;
    }
    if (at + 1 == text.size()) {
      state_ = State::kEscape;
      return text.size();
    }
    at += 2;
  }
}

std::size_t ExponentTrimmer::scan_mantissa(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  while (at < text.size() && (is_digit(text[at]) || text[at] == '.')) ++at;
  mantissa_length_ += at - start;
  if (at == text.size()) {
    state_ = State::kMantissa;
    return at;
  }
  if (text[at] == 'e' || text[at] == 'E') {
    state_ = State::kExponentSign;
    significant_exponent_digits_ = 0;
    return at + 1;
  }
  state_ = State::kValue;
  return at;
}

ExponentTrimmer::Step ExponentTrimmer::next(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    switch (state_) {
      case State::kValue:
        // Texts and numbers without an exponent are passed over here, without
        // going back to the choice of state: in a reply they follow each other
        // every few bytes.
        while (at < size && state_ == State::kValue) {
          const char c = text[at];
          if (c == '"') {
            at = scan_string(text, at + 1);
          } else if (c == '-' || is_digit(c)) {
            mantissa_length_ = 1;
            at = scan_mantissa(text, at + 1);
          } else {
            ++at;
          }
        }
        break;
      case State::kString: at = scan_string(text, at); break;
      case State::kEscape: at = scan_string(text, at + 1); break;
      case State::kMantissa: at = scan_mantissa(text, at); break;
      case State::kExponentSign:
        state_ = State::kExponent;
        if (text[at] == '+' || text[at] == '-') ++at;
        break;
      case State::kExponent: {
        const char c = text[at];
        if (!is_digit(c)) {
          state_ = State::kValue;
        } else if (significant_exponent_digits_ == 0 && c == '0') {
          ++at;
        } else if (significant_exponent_digits_ < kKeptExponentDigits) {
          ++significant_exponent_digits_;
          ++at;
        } else {
          if (mantissa_length_ > kLongestTrimmableMantissa) return {at, 0, true};
          std::size_t end = at;
          while (end < text.size() && is_digit(text[end])) ++end;
          return {at, end - at, false};
        }
        break;
      }
    }
  }
  return {at, 0, false};
}

}  // namespace qw::json
