#include "tls/name_key.hpp"

#include "tls/der_element.hpp"

namespace qw::tls {
namespace {

// The string types whose values the library compares in canonical form, and
// the width of their characters in bytes (T61String is read as Latin-1).
int character_width(unsigned char tag) {
  switch (tag) {
    case 0x0c:  // UTF8String
    case 0x13:  // PrintableString
    case 0x14:  // T61String
    case 0x16:  // IA5String
    case 0x1a:  // VisibleString
      return 1;
    case 0x1e:  // BMPString
      return 2;
    case 0x1c:  // UniversalString
      return 4;
    default:
      return 0;
  }
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;

void mix(std::uint64_t& hash, unsigned char byte) { hash = (hash ^ byte) * kFnvPrime; }

// Printable ASCII characters of the value, in lower case: the canonical form
// changes only white space, the case of ASCII letters and the encoding of
// characters, and this keeps none of them. Other values are left out.
void mix_value(std::uint64_t& hash, const DerElement& value) {
  const int width = character_width(value.tag);
  if (width == 0) return;
  const std::string_view text = value.contents;
  for (std::size_t offset = 0; offset + width <= text.size(); offset += width) {
    std::uint32_t character = 0;
    for (int index = 0; index < width; ++index) {
      character = (character << 8) | static_cast<unsigned char>(text[offset + index]);
    }
    if (character <= 0x20 || character >= 0x7f) continue;
    if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
    mix(hash, static_cast<unsigned char>(character));
  }
}

}  // namespace

std::optional<std::uint64_t> name_key(std::string_view name_der) {
  const auto name = take_der_element(name_der, kSequence);
  if (!name || !name_der.empty()) return std::nullopt;
  // Each attribute is hashed on its own and the hashes are added, so the
  // order of the values within an RDN does not matter.
  std::uint64_t key = 0;
  std::string_view relative_names = name->contents;
  while (!relative_names.empty()) {
    const auto relative_name = take_der_element(relative_names, kSet);
    if (!relative_name) return std::nullopt;
    std::string_view attributes = relative_name->contents;
    while (!attributes.empty()) {
      auto attribute = take_der_element(attributes, kSequence);
      if (!attribute) return std::nullopt;
      const auto type = take_der_element(attribute->contents, kObjectIdentifier);
      const auto value = take_der_element(attribute->contents);
      if (!type || !value) return std::nullopt;
      std::uint64_t hash = kFnvOffset;
      for (const char byte : type->contents) mix(hash, static_cast<unsigned char>(byte));
      mix(hash, 0);
      mix_value(hash, *value);
      key += hash;
    }
  }
  return key;
}

}  // namespace qw::tls
