#pragma once
// Well-formedness of UTF-8 that arrives in pieces, which may split a
// character anywhere.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qw::text {

// Accepts exactly the well-formed sequences of the Unicode Standard: no
// overlong forms, no surrogates, nothing above U+10FFFF.
class Utf8Validator {
 public:
  // Checks the next piece; false once the bytes so far cannot begin valid UTF-8.
  bool feed(std::string_view bytes);
  // Checks the next piece up to the first `stop` (an ASCII byte), and
  // returns how many bytes come before it: all of them when there is none.
  // A character that `stop` cuts short is left unfinished. Finding the end
  // of a line this way spares a second pass over it.
  std::size_t feed_until(std::string_view bytes, char stop);
  // True when everything fed is valid and ends on a character boundary.
  bool complete() const { return !failed_ && pending_ == 0; }

 private:
  template <bool kStops>
  const char* scan(const char* at, const char* end, char stop);
  bool take(std::uint8_t byte);

  std::uint8_t pending_ = 0;  // continuation bytes the current character still needs
  std::uint8_t low_ = 0x80;   // range the next continuation byte must fall in
  std::uint8_t high_ = 0xBF;
  bool failed_ = false;
};

}  // namespace qw::text
