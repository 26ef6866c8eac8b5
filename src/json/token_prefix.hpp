#pragma once
// The start of a number or a literal that a piece of text ended inside,
// checked byte by byte as more of it arrives: a token that can no longer be
// valid fails at once instead of being held until it ends.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qw::json {

class TokenPrefix {
 public:
  // Starts again with the bytes of the unfinished token (the parser has
  // read them as the start of a number or a literal).
  void start(std::string_view token) {
    step_ = Step::kStart;
    take(token);
  }

  // How many bytes at the start of `more` continue the token, up to the
  // first that could not belong to a number or a literal at all; nullopt
  // when one of them breaks the token. What may follow a number or a
  // literal (whitespace, a comma, a bracket) is never such a byte, so a
  // broken token is a text that cannot be JSON.
  std::optional<std::size_t> take(std::string_view more) {
    std::size_t count = 0;
    for (const char c : more) {
      if (!could_continue(c)) break;
      if (!step(c)) return std::nullopt;
      ++count;
    }
    return count;
  }

 private:
  enum class Step : std::uint8_t {
    kStart,
    kMinus,
    kZero,
    kInteger,
    kPoint,
    kFraction,
    kExponentMark,
    kExponentSign,
    kExponent,
    kLiteral,
    kBroken,
  };

  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
  static bool could_continue(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || c == 'E' || c == '.' || c == '+' || c == '-';
  }

  bool step(char c) {
    step_ = next(c);
    return step_ != Step::kBroken;
  }

  Step next(char c) {
    const bool digit = is_digit(c);
    const bool exponent_mark = c == 'e' || c == 'E';
    switch (step_) {
      case Step::kStart:
        if (c == '-') return Step::kMinus;
        if (c == 't' || c == 'f' || c == 'n') {
          literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
          matched_ = 1;
          return Step::kLiteral;
        }
        [[fallthrough]];
      case Step::kMinus:
        if (c == '0') return Step::kZero;
        return digit ? Step::kInteger : Step::kBroken;
      case Step::kInteger:
        if (digit) return Step::kInteger;
        [[fallthrough]];
      case Step::kZero:
        if (c == '.') return Step::kPoint;
        return exponent_mark ? Step::kExponentMark : Step::kBroken;
      case Step::kPoint:
        return digit ? Step::kFraction : Step::kBroken;
      case Step::kFraction:
        if (digit) return Step::kFraction;
        return exponent_mark ? Step::kExponentMark : Step::kBroken;
      case Step::kExponentMark:
        if (c == '+' || c == '-') return Step::kExponentSign;
        [[fallthrough]];
      case Step::kExponentSign:
      case Step::kExponent:
        return digit ? Step::kExponent : Step::kBroken;
      case Step::kLiteral:
        if (matched_ < literal_.size() && literal_[matched_] == c) {
          ++matched_;
          return Step::kLiteral;
        }
        return Step::kBroken;
      case Step::kBroken: break;
    }
    return Step::kBroken;
  }

  Step step_ = Step::kStart;
  std::string_view literal_;
  std::size_t matched_ = 0;
};

}  // namespace qw::json
