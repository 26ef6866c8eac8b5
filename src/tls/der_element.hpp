#pragma once
// One element of a DER encoding, read without copying: what the certificate
// inspection and the name keys walk.

#include <optional>
#include <string_view>

namespace qw::tls {

// Universal tags of the elements walked here.
inline constexpr unsigned char kBoolean = 0x01;
inline constexpr unsigned char kBitString = 0x03;
inline constexpr unsigned char kOctetString = 0x04;
inline constexpr unsigned char kObjectIdentifier = 0x06;
inline constexpr unsigned char kSequence = 0x30;
inline constexpr unsigned char kSet = 0x31;

struct DerElement {
  unsigned char tag = 0;
  std::string_view encoding;  // tag, length and contents
  std::string_view contents;
};

// Takes one element off the front of `input`. Definite lengths only, in the
// short form or the long form with up to four length bytes, and never past
// the end of the enclosing element; single-byte tags only.
std::optional<DerElement> take_der_element(std::string_view& input);

// The same, and nullopt unless the element has `tag`.
std::optional<DerElement> take_der_element(std::string_view& input, unsigned char tag);

}  // namespace qw::tls
