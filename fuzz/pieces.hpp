#pragma once
// Splitting a fuzz input into pieces, to check that a decoder fed piece by
// piece reaches the same outcome as when it is fed everything at once.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qw::fuzz {

// The first byte of `data` chooses the piece sizes (1 to 16 bytes, varying);
// the rest is the text. An empty input gives no text and no pieces.
struct SplitInput {
  std::string_view text;
  std::vector<std::string_view> pieces;
};

inline SplitInput split_input(const std::uint8_t* data, std::size_t size) {
  SplitInput input;
  if (size == 0) return input;
  const unsigned seed = data[0];
  input.text = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view rest = input.text;
  for (unsigned index = 0; !rest.empty(); ++index) {
    const std::size_t length = 1 + (seed + index * (seed | 1)) % 16;
    input.pieces.push_back(rest.substr(0, length));
    rest.remove_prefix(input.pieces.back().size());
  }
  return input;
}

}  // namespace qw::fuzz
