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

namespace qw::json {

// Up to 8 bytes from `at` (fewer padded with zeros) as a number that orders
// like them; 8 bytes must be readable from `at`. The count comes in no
// branch: keys of fewer and more than 8 bytes come in any mix.
inline std::uint64_t ordering_word(const char* at, std::size_t count) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  const std::size_t kept = count < 8 ? count : 8;
  // All ones shifted past the bytes kept, then none at all if none are.
  const std::uint64_t mask = (~std::uint64_t{0} << ((64 - 8 * kept) & 63)) & (0 - std::uint64_t{kept != 0});
  return word & mask;
}

// The first 8 bytes of a key as a number that orders like them. The key
// must be readable 8 bytes from its start, as keys on a tape are.
inline std::uint64_t leading_bytes(std::string_view key) {
  if (key.empty()) return 0;
  return ordering_word(key.data(), key.size());
}

// Bytes 8 to 15 of a key the same way (0 for a key of up to 8 bytes). The
// key must be readable 16 bytes from its start.
inline std::uint64_t next_bytes(std::string_view key) {
  if (key.empty()) return 0;
  return ordering_word(key.data() + 8, key.size() < 8 ? 0 : key.size() - 8);
}

// The hash of a key sequence by its keys' leading bytes and sizes, taken a
// key at a time, so that a writer can take it while it gathers the keys,
// beside the longer chain of finding each next member. Each key is mixed
// with its place on its own and the mixes are summed, so no key waits for
// the one before, as in a chain of multiplies.
class KeySequenceHash {
 public:
  void add(std::uint64_t order, std::size_t size, std::size_t place) {
    const std::uint64_t mixed =
        ((order ^ (std::uint64_t{size} << 56)) + place * 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
    sum_ += mixed ^ (mixed >> 31);
  }
  // The hash of the `count` keys added.
  std::uint64_t of(std::size_t count) const {
    const std::uint64_t hash = (sum_ + count * 0x9E3779B97F4A7C15u) * 0x94D049BB133111EBu;
    return hash ^ (hash >> 29);
  }

 private:
  std::uint64_t sum_ = 0;
};

// Works out write orders with no heap work once its room has grown to the
// largest object, and remembers the orders of key sequences seen twice or
// more: a reply's objects mostly repeat a few of them.
class MemberOrders {
 public:
  // The keys of an object's members in read order: `orders` holds each
  // one's leading_bytes, to compare most keys at once, in an array of its
  // own, as the orders are compared many times each.
  struct Keys {
    std::span<const std::uint64_t> orders;
    const std::string_view* keys;
    // False where some key's leading bytes are below those of the key
    // before it, which a gatherer tells without a branch: the members then
    // do not come sorted, and no pass looks whether they do.
    bool may_come_sorted = true;
    std::size_t size() const { return orders.size(); }
  };

  // Puts into `positions` (room for as many as there are keys) the indices
  // of the members (in read order) to write, and returns how many there
  // are. Each key must be readable 16 bytes from its start, as keys on a
  // tape are.
  std::size_t of(Keys keys, std::uint32_t* positions);
  // The same with the keys' KeySequenceHash already taken.
  std::size_t of(Keys keys, std::uint64_t hash, std::uint32_t* positions);

 private:
  // One key sequence's order: its keys, by their first 16 bytes and size,
  // the rest compared only when longer than 16 bytes.
  struct Remembered {
    std::uint64_t hash = 0;
    bool known = false;  // false: the sequence was seen once, its order not kept
    std::vector<std::uint64_t> orders;
    std::vector<std::uint64_t> second_words;  // bytes 8 to 15 of each key, as second_word takes them
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> positions;
  };
  bool holds(const Remembered& remembered, Keys keys) const;
  // Sorts, or finds the members sorted or reversed, into `positions`.
  std::size_t work_out(Keys keys, std::uint32_t* positions);

  struct Rank {
    std::uint64_t order;
    std::uint32_t index;
  };
  std::vector<Rank> ranks_;
  std::array<Remembered, 64> remembered_{};
};

}  // namespace qw::json
