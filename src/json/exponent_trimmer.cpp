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

ExponentTrimmer::Step ExponentTrimmer::next(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    switch (state_) {
      case State::kString:
        while (at < text.size() && text[at] != '"' && text[at] != '\\') ++at;
        if (at == text.size()) break;
        state_ = text[at] == '"' ? State::kValue : State::kEscape;
        ++at;
        break;
      case State::kEscape:
        state_ = State::kString;
        ++at;
        break;
      case State::kValue:
        if (c == '"') {
          state_ = State::kString;
        } else if (c == '-' || is_digit(c)) {
          state_ = State::kMantissa;
          mantissa_length_ = 1;
        }
        ++at;
        break;
      case State::kMantissa:
        if (c == 'e' || c == 'E') {
          state_ = State::kExponentSign;
          significant_exponent_digits_ = 0;
          ++at;
        } else if (is_digit(c) || c == '.') {
          ++mantissa_length_;
          ++at;
        } else {
          state_ = State::kValue;
        }
        break;
      case State::kExponentSign:
        state_ = State::kExponent;
        if (c == '+' || c == '-') ++at;
        break;
      case State::kExponent:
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
  return {at, 0, false};
}

}  // namespace qw::json
