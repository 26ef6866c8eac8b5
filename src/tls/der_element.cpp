/*
 * Splits the first element off a view by reading its tag and length, and moves the view past it
 * only once the whole element is known to fit.
 */
#include "tls/der_element.hpp"

#include <cstddef>
#include <cstdint>

namespace qw::tls {

std::optional<DerElement> take_der_element(std::string_view& input) {
  if (input.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(input[0]);
  // Multi-byte tag numbers do not occur in certificates.
  if ((tag & 0x1f) == 0x1f) return std::nullopt;
  const auto first = static_cast<unsigned char>(input[1]);
  std::size_t header = 2;
  std::uint32_t length = first;
  if (first >= 0x80) {
    const std::size_t length_bytes = first & 0x7f;
    // A count of zero is the indefinite form. With 82 01 0A the count is 2, the length 266 and the
    // header 4 bytes.
    if (length_bytes == 0 || length_bytes > 4 || input.size() < header + length_bytes) return std::nullopt;
    length = 0;
    for (std::size_t index = 0; index < length_bytes; ++index) {
      length = (length << 8) | static_cast<unsigned char>(input[header + index]);
    }
    header += length_bytes;
  }
  if (length > input.size() - header) return std::nullopt;
  DerElement element{tag, input.substr(0, header + length), input.substr(header, length)};
  input.remove_prefix(header + length);
  return element;
}

std::optional<DerElement> take_der_element(std::string_view& input, unsigned char tag) {
  // An element with another tag has already been removed from input when nullopt is returned.
  auto element = take_der_element(input);
  if (!element || element->tag != tag) return std::nullopt;
  return element;
}

}  // namespace qw::tls
