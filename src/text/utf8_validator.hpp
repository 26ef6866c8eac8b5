#pragma once
// Well-formedness of UTF-8 that arrives in pieces, which may split a
// character anywhere.

#include <cstdint>
#include <string_view>

namespace qw::text {

// Accepts exactly the well-formed sequences of the Unicode Standard: no
// overlong forms, no surrogates, nothing above U+10FFFF.
class Utf8Validator {
 public:
  // Checks the next piece; false once the bytes so far cannot begin valid UTF-8.
  bool feed(std::string_view bytes);
  // True when everything fed is valid and ends on a character boundary.
  bool complete() const { return !failed_ && pending_ == 0; }

 private:
  bool take(std::uint8_t byte);

  std::uint8_t pending_ = 0;  // continuation bytes the current character still needs
  std::uint8_t low_ = 0x80;   // range the next continuation byte must fall in
  std::uint8_t high_ = 0xBF;
  bool failed_ = false;
};

}  // namespace qw::text
