#pragma once
// The order in which an object's members are written: ascending keys,
// compared as unsigned bytes, and each key once, with its last member.

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "json/document.hpp"

namespace qw::json {

struct Member {
  std::uint64_t order;  // leading_bytes(key), to compare most keys at once
  std::string_view key;
  bool plain_key;
  Node value;
};

// The first 8 bytes of a key (fewer padded with zeros) as a number that
// orders like them. The key must be readable 8 bytes from its start, as
// keys on a tape are.
inline std::uint64_t leading_bytes(std::string_view key) {
  if (key.empty()) return 0;
  std::uint64_t order = 0;
  std::memcpy(&order, key.data(), sizeof order);
  if constexpr (std::endian::native == std::endian::little) order = std::byteswap(order);
  if (key.size() < 8) order &= ~std::uint64_t{0} << (8 * (8 - key.size()));
  return order;
}

// Works out write orders with no heap work once its room has grown to the
// largest object, and remembers the orders of key sequences seen twice or
// more: a reply's objects mostly repeat a few of them.
class MemberOrders {
 public:
  // Puts into `positions` (room for as many as `members`) the indices in
  // `members` (read order) to write, and returns how many there are. Each
  // key must be readable 16 bytes from its start, as keys on a tape are.
  std::size_t of(std::span<const Member> members, std::uint32_t* positions);

 private:
  // One key sequence's order: its keys, by leading bytes and size, each
  // compared whole only when longer than 8 bytes.
  struct Remembered {
    std::uint64_t hash = 0;
    bool known = false;  // false: the sequence was seen once, its order not kept
    std::vector<std::uint64_t> orders;
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> positions;
  };
  bool holds(const Remembered& remembered, std::span<const Member> members) const;
  // Sorts, or finds the members sorted or reversed, into `positions`.
  std::size_t work_out(std::span<const Member> members, std::uint32_t* positions);

  struct Rank {
    std::uint64_t order;
    std::uint32_t index;
  };
  std::vector<Rank> ranks_;
  std::array<Remembered, 64> remembered_{};
};

}  // namespace qw::json
