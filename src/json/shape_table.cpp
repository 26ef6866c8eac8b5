/*
 * Gives each distinct sequence of keys a small number, its shape, and finds that number again from
 * the whole sequence or from its first keys. add() joins the keys and looks them up through
 * index_; on a miss it appends a count byte and the keys to bytes_, and their offset to starts_.
 * Either way it then marks the shape as the latest for its leading keys, which is the record
 * continuing() reads. Up to four shapes that record is recent_, and from the fifth on it is
 * latest_by_keys_.
 */
#include "json/shape_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "json/document.hpp"
#include "json/tape_buffer.hpp"

namespace qw::json {
namespace {

// Keys are hashed a word at a time: a shape's keys are looked up at the
// end of every object that could take one.
std::uint64_t hash_of(std::string_view bytes) {
  constexpr std::uint64_t kMix = 0xBF58476D1CE4E5B9u;
  // Starting from the length keeps apart inputs that differ only in trailing zero bytes, which the
  // padded last word alone would not.
  std::uint64_t hash = bytes.size() * 0x9E3779B97F4A7C15u;
  std::size_t at = 0;
  for (; bytes.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    hash = (hash ^ word) * kMix;
    hash ^= hash >> 31;
  }
  std::uint64_t word = 0;
  std::memcpy(&word, bytes.data() + at, bytes.size() - at);
  hash = (hash ^ word) * kMix;
  // The high bits pick the slots: the low ones are mixed into them.
  return (hash ^ (hash >> 29)) * kMix;
}

}  // namespace

std::size_t ShapeTable::latest_slot(std::string_view keys) {
  return static_cast<std::size_t>(hash_of(keys) >> (64 - std::countr_zero(kLatestSlots)));
}

std::string_view ShapeTable::keys_of(std::uint16_t shape, std::size_t count) const {
  const unsigned char* const first = first_key(shape);
  const unsigned char* key = first;
  // The masked tag is the key's length, so a step skips the tag and that many bytes. `count` must
  // not exceed key_count(shape), or the walk runs past the shape's keys.
  for (std::size_t i = 0; i < count; ++i) key += 1 + (key[0] & tape::kLongestTinyString);
  return {reinterpret_cast<const char*>(first), static_cast<std::size_t>(key - first)};
}

std::uint16_t* ShapeTable::index_slot(std::string_view keys, std::size_t count) {
  const auto* table = this;
  return const_cast<std::uint16_t*>(table->index_slot(keys, count));
}

const std::uint16_t* ShapeTable::index_slot(std::string_view keys, std::size_t count) const {
  const std::size_t mask = index_.size() - 1;
  // The high bits of the hash are the best mixed.
  const int shift = 64 - std::countr_zero(index_.size());
  // Linear probing, wrapped by the mask. It ends because add() keeps at least half of the slots
  // empty.
  for (std::size_t slot = hash_of(keys) >> shift;; slot = (slot + 1) & mask) {
    const std::uint16_t entry = index_[slot];
    if (entry == 0) return &index_[slot];
    const auto shape = static_cast<std::uint16_t>(entry - 1);
    // Checking the count first also keeps keys_of() within the shape's own keys.
    if (key_count(shape) == count && keys_of(shape, count) == keys) return &index_[slot];
  }
}

std::optional<std::uint16_t> ShapeTable::add(std::span<const std::string_view> keys) {
  if (full()) return std::nullopt;
  std::array<char, kMaxKeys * (1 + kMaxKeySize)> joined;
  std::size_t length = 0;
  for (const std::string_view key : keys) {
    std::memcpy(joined.data() + length, key.data(), key.size());
    length += key.size();
  }
  // The keys may lie in this table, which may move: only their copy is
  // read from here on.
  const std::string_view all(joined.data(), length);
  // Twice as many slots as shapes, so a probe soon ends at an empty one.
  if (2 * (size() + 1) > index_.size()) grow_index();
  std::uint16_t* const slot = index_slot(all, keys.size());
  const auto remember = [&](std::uint16_t entry) {
    if (latest_by_keys_.empty()) return make_latest(static_cast<std::uint16_t>(entry - 1));
    std::size_t prefix = 0;
    for (const std::string_view key : keys) {
      prefix += key.size();
      latest_by_keys_[latest_slot(all.substr(0, prefix))] = entry;
    }
  };
  if (*slot != 0) {
    ++taken_again_;
    remember(*slot);
    return static_cast<std::uint16_t>(*slot - 1);
  }
  // Must run while size() is still four: recent_ has no room for a fifth shape.
  if (size() == kFewShapes) remember_latest();
  if (bytes_.empty()) bytes_.resize(kReadablePastEnd);
  // The new shape overwrites the old padding, and fresh zeros go after it, so only the last shape
  // is followed by padding.
  const std::size_t start = bytes_.size() - kReadablePastEnd;
  bytes_.resize(bytes_.size() + 1 + length);
  unsigned char* at = bytes_.data() + start;
  *at++ = static_cast<unsigned char>(keys.size());
  std::memcpy(at, all.data(), length);
  std::memset(at + length, 0, kReadablePastEnd);
  starts_.push_back(static_cast<std::uint32_t>(start));
  // Decided only when a new shape goes in, and final, since add() then returns at once. At 256
  // shapes, 127 objects taken again make the table full and 128 do not.
  full_ = size() == kMaxShapes || (size() >= kTrialShapes && 2 * taken_again_ < size());
  *slot = static_cast<std::uint16_t>(size());
  remember(*slot);
  return static_cast<std::uint16_t>(size() - 1);
}

void ShapeTable::make_latest(std::uint16_t shape) {
  const auto end = recent_.begin() + static_cast<std::ptrdiff_t>(size());
  const auto at = std::find(recent_.begin(), end, shape);
  // Moves the entries before `shape` up by one: with 2, 1, 0 held, taking 0 gives 0, 2, 1. A shape
  // just added is not found, so all the older ones move.
  std::copy_backward(recent_.begin(), at == end ? end - 1 : at, at == end ? end : at + 1);
  recent_[0] = shape;
}

void ShapeTable::remember_latest() {
  latest_by_keys_.assign(kLatestSlots, 0);
  // Goes from the oldest to the latest, so that the latest overwrites a shared slot.
  for (std::size_t i = size(); i-- > 0;) {
    const std::uint16_t id = recent_[i];
    for (std::size_t count = 1; count <= key_count(id); ++count) {
      latest_by_keys_[latest_slot(keys_of(id, count))] = static_cast<std::uint16_t>(id + 1);
    }
  }
}

void ShapeTable::grow_index() {
  // Most documents have a few shapes: the index starts small.
  index_.assign(std::max<std::size_t>(64, 2 * index_.size()), 0);
  for (std::size_t shape = 0; shape < size(); ++shape) {
    const auto id = static_cast<std::uint16_t>(shape);
    *index_slot(keys_of(id, key_count(id)), key_count(id)) = static_cast<std::uint16_t>(shape + 1);
  }
}

std::optional<std::uint16_t> ShapeTable::continuing(std::string_view keys, std::size_t count,
                                                    std::string_view key) const {
  // These two limits, with `keys` being `count` tape strings, keep the joined keys within the
  // buffer: at most 15 * 17 + 17 = 272 bytes.
  if (count >= kMaxKeys || key.size() > 1 + kMaxKeySize) return std::nullopt;
  std::array<char, kMaxKeys * (1 + kMaxKeySize)> joined;
  // With std::copy: `keys` may be empty, with no data to point to.
  std::copy(key.begin(), key.end(), std::copy(keys.begin(), keys.end(), joined.data()));
  const std::string_view all(joined.data(), keys.size() + key.size());
  const auto goes_on = [&](std::uint16_t shape) {
    return key_count(shape) > count && keys_of(shape, count + 1) == all;
  };
  if (latest_by_keys_.empty()) {
    const auto end = recent_.begin() + static_cast<std::ptrdiff_t>(size());
    const auto found = std::find_if(recent_.begin(), end, goes_on);
    return found == end ? std::nullopt : std::optional<std::uint16_t>(*found);
  }
  const std::uint16_t latest = latest_by_keys_[latest_slot(all)];
  // The slot may belong to other keys with the same hash bits, so the shape's own keys are
  // compared. There is no probing: a shape whose slot was overwritten is not found here.
  if (latest == 0 || !goes_on(static_cast<std::uint16_t>(latest - 1))) return std::nullopt;
  return static_cast<std::uint16_t>(latest - 1);
}

}  // namespace qw::json
