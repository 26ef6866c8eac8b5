#include "json/member_order.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace qw::json {
namespace {

// Objects of this many members or fewer are sorted at once: remembering
// their order costs about as much as working it out.
constexpr std::size_t kMaxUnremembered = 4;
// Up to this many members, ranks are sorted by insertion.
constexpr std::size_t kMaxInsertionSorted = 16;
// Up to this many members with leading bytes all different, each finds its
// place by counting those before it: no branch depends on the keys, where
// a sort's mispredicted ones took most of its time.
constexpr std::size_t kMaxCounted = 32;

// Puts each member at its place among members whose keys all differ in
// their leading bytes or, with kByNextBytes, in their first 16 bytes (the
// leading ones, then bytes 8 to 15 the same way); false, with `positions`
// left unspecified, when two are the same (they then count the same place).
// Four members count their places at once, so each order is read once for
// four comparisons, and each count has its own chain of additions.
template <bool kByNextBytes>
bool place_by_count(MemberOrders::Keys keys, std::uint32_t* positions) {
  const std::size_t count = keys.size();
  const std::uint64_t* const orders = keys.orders.data();
  std::array<std::uint64_t, kMaxCounted> next_orders{};
  if constexpr (kByNextBytes) {
    for (std::size_t i = 0; i < count; ++i) next_orders[i] = next_bytes(keys.keys[i]);
  }
  constexpr std::size_t kAtOnce = 4;
  static_assert(kMaxCounted <= 64);
  std::uint64_t taken = 0;
  for (std::size_t first = 0; first < count; first += kAtOnce) {
    // Past the last member the last one counts again, and is put at its
    // place again: the last group takes no branch on how many it has.
    std::array<std::size_t, kAtOnce> counted;
    std::array<std::uint32_t, kAtOnce> places{};
    for (std::size_t k = 0; k < kAtOnce; ++k) counted[k] = std::min(first + k, count - 1);
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t k = 0; k < kAtOnce; ++k) {
        // Without a branch: the comparisons as 0 or 1.
        const std::size_t i = counted[k];
        auto less = static_cast<std::uint32_t>(orders[j] < orders[i]);
        if constexpr (kByNextBytes) {
          less |= static_cast<std::uint32_t>(orders[j] == orders[i]) &
                  static_cast<std::uint32_t>(next_orders[j] < next_orders[i]);
        }
        places[k] += less;
      }
    }
    for (std::size_t k = 0; k < kAtOnce; ++k) {
      taken |= std::uint64_t{1} << places[k];
      positions[places[k]] = static_cast<std::uint32_t>(counted[k]);
    }
  }
  return taken == ~std::uint64_t{0} >> (64 - count);
}

// Whether member a's key comes before member b's.
bool before(MemberOrders::Keys keys, std::size_t a, std::size_t b) {
  if (keys.orders[a] != keys.orders[b]) return keys.orders[a] < keys.orders[b];
  return keys.keys[a] < keys.keys[b];
}

bool same_key(MemberOrders::Keys keys, std::size_t a, std::size_t b) {
  return keys.orders[a] == keys.orders[b] && keys.keys[a] == keys.keys[b];
}

// For each size of a key up to 16, the mask of its bytes among bytes 8 to
// 15 as they lie in memory, on a machine of either byte order.
constexpr auto kSecondWordBytes = [] {
  std::array<std::array<unsigned char, 8>, 17> masks{};
  for (std::size_t size = 9; size < masks.size(); ++size) {
    for (std::size_t at = 0; at < size - 8; ++at) masks[size][at] = 0xFF;
  }
  return masks;
}();

// Bytes 8 to 15 of a key, those past its end cleared, as they lie: two keys
// of one size and the same leading bytes are the same up to 16 bytes if
// these are. Only a mask of a table by size, where next_bytes, which orders
// as well, works out its mask in a chain of steps. The key must be readable
// 16 bytes from its start, as keys on a tape are.
std::uint64_t second_word(std::string_view key) {
  std::uint64_t word;
  std::uint64_t mask;
  std::memcpy(&word, key.data() + 8, sizeof word);
  std::memcpy(&mask, kSecondWordBytes[std::min<std::size_t>(key.size(), 16)].data(), sizeof mask);
  return word & mask;
}

std::uint64_t hash_of(MemberOrders::Keys keys) {
  KeySequenceHash hash;
  for (std::size_t i = 0; i < keys.size(); ++i) hash.add(keys.orders[i], keys.keys[i].size(), i);
  return hash.of(keys.size());
}

}  // namespace

std::size_t MemberOrders::of(Keys keys, std::uint32_t* positions) {
  if (keys.size() <= kMaxUnremembered) return work_out(keys, positions);
  return of(keys, hash_of(keys), positions);
}

std::size_t MemberOrders::of(Keys keys, std::uint64_t hash, std::uint32_t* positions) {
  if (keys.size() <= kMaxUnremembered) return work_out(keys, positions);
  Remembered& remembered = remembered_[hash >> 58];
  if (remembered.hash == hash && remembered.known && holds(remembered, keys)) {
    std::copy(remembered.positions.begin(), remembered.positions.end(), positions);
    return remembered.positions.size();
  }
  const std::size_t kept = work_out(keys, positions);
  // A sequence is kept the second time it comes: most that come once, as
  // in a reply whose objects each have keys of their own, never come back.
  if (remembered.hash == hash && !remembered.known) {
    remembered.known = true;
    remembered.orders.assign(keys.orders.begin(), keys.orders.end());
    remembered.keys.assign(keys.keys, keys.keys + keys.size());
    remembered.second_words.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) remembered.second_words.push_back(second_word(keys.keys[i]));
    remembered.positions.assign(positions, positions + kept);
  } else {
    remembered.hash = hash;
    remembered.known = false;
  }
  return kept;
}

bool MemberOrders::holds(const Remembered& remembered, Keys keys) const {
  if (remembered.keys.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view key = remembered.keys[i];
    if (keys.orders[i] != remembered.orders[i] || keys.keys[i].size() != key.size() ||
        second_word(keys.keys[i]) != remembered.second_words[i]) {
      return false;
    }
    // Keys of up to 16 bytes are told apart by those bytes and their size.
    if (key.size() > 16 && std::memcmp(key.data() + 16, keys.keys[i].data() + 16, key.size() - 16) != 0) return false;
  }
  return true;
}

std::size_t MemberOrders::work_out(Keys keys, std::uint32_t* positions) {
  const std::size_t count = keys.size();
  const auto index = [](std::size_t i) { return static_cast<std::uint32_t>(i); };
  // Members often come sorted, or sorted the other way round: told in one
  // pass, unless the gatherer saw they do not (the pass would end at a place
  // that varies at random, in a mispredicted branch). Equal keys in a
  // sorted run are in read order, the last one last.
  if (keys.may_come_sorted) {
    std::size_t ascending = 1;
    while (ascending < count && !before(keys, ascending, ascending - 1)) ++ascending;
    if (ascending >= count) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 == count || !same_key(keys, i, i + 1)) positions[kept++] = index(i);
      }
      return kept;
    }
  }
  // Keys longer than 8 bytes often share their leading bytes ("order_131",
  // "order_132"): they are told apart by their next 8 before a sort. Members
  // in reverse order are counted into place too: the pass that would tell
  // them costs a mispredicted branch for most of the others.
  if (count <= kMaxCounted && (place_by_count<false>(keys, positions) || place_by_count<true>(keys, positions))) {
    return count;
  }
  std::size_t descending = 1;
  while (descending < count && before(keys, descending, descending - 1)) ++descending;
  if (descending == count) {
    for (std::size_t i = 0; i < count; ++i) positions[i] = index(count - 1 - i);
    return count;
  }
  // Ranks compare by leading bytes, then by whole keys, then by place in
  // the object: a total order, so any sort of them keeps a repeated key's
  // members in read order.
  ranks_.clear();
  for (std::size_t i = 0; i < count; ++i) ranks_.push_back(Rank{keys.orders[i], index(i)});
  const auto less = [keys](const Rank& a, const Rank& b) {
    if (a.order != b.order) return a.order < b.order;
    const std::string_view key_a = keys.keys[a.index];
    const std::string_view key_b = keys.keys[b.index];
    if (key_a != key_b) return key_a < key_b;
    return a.index < b.index;
  };
  if (count <= kMaxInsertionSorted) {
    for (std::size_t i = 1; i < count; ++i) {
      const Rank rank = ranks_[i];
      std::size_t j = i;
      for (; j > 0 && less(rank, ranks_[j - 1]); --j) ranks_[j] = ranks_[j - 1];
      ranks_[j] = rank;
    }
  } else {
    std::sort(ranks_.begin(), ranks_.end(), less);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = ranks_[i].index;
    if (i + 1 == count || !same_key(keys, at, ranks_[i + 1].index)) positions[kept++] = at;
  }
  return kept;
}

}  // namespace qw::json
