#pragma once
// The key sequences of a document's objects, held once: a reply's events
// mostly repeat the same few objects' keys, so an object whose keys are
// those of a known shape keeps only its values on the tape, and its header
// names the shape. Each shape is its count of keys, then its keys as the
// tape holds strings (a tag, then the bytes), in the order they were read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qw::json {

class ShapeTable {
 public:
  // Shapes are made of up to kMaxKeys plain keys of 1 to kMaxKeySize bytes:
  // the keys of small objects, which take the biggest share of their bytes.
  static constexpr std::size_t kMaxKeys = 16;
  static constexpr std::size_t kMaxKeySize = 16;
  // Enough for the objects of a reply, and a bound on the table's size
  // whatever the reply's keys.
  static constexpr std::size_t kMaxShapes = 4096;
  // From this many shapes on, a table whose shapes were taken again by
  // fewer objects than half their count takes no more.
  static constexpr std::size_t kTrialShapes = 256;

  std::size_t size() const { return starts_.size(); }
  // A full table is one of a reply whose objects mostly have keys of their
  // own: looking their keys up, or guessing a shape from the first one,
  // would cost every object and seldom find one. A table is full at
  // kMaxShapes, or sooner when its shapes are seldom found again.
  bool full() const { return full_; }
  // How many keys shape `shape` has, and where its first key is: the
  // following ones come one after another. Keys can be read whole words
  // past their end.
  std::size_t key_count(std::uint16_t shape) const { return bytes_[starts_[shape]]; }
  const unsigned char* first_key(std::uint16_t shape) const { return bytes_.data() + starts_[shape] + 1; }
  // The offset of the first key from data(), which stays put while shapes
  // are added (data() itself may move).
  std::uint32_t first_key_offset(std::uint16_t shape) const { return starts_[shape] + 1; }
  const unsigned char* data() const { return bytes_.data(); }
  // How far from data() keys can lie.
  std::size_t byte_size() const { return bytes_.size(); }

  // The shape of `keys` (tape strings, each a plain tiny string of 1 to
  // kMaxKeySize bytes, 1 to kMaxKeys of them, which may be the table's
  // own): the one the table has, or
  // else a new one; nothing once the table is full. Remembered as the
  // latest shape that starts with its first key.
  std::optional<std::uint16_t> add(std::span<const std::string_view> keys);
  // The latest shape added whose first keys are `keys` (`count` tape
  // strings, one after another, as keys_of gives them) and then `key`.
  std::optional<std::uint16_t> continuing(std::string_view keys, std::size_t count, std::string_view key) const;
  // The first `count` keys of `shape`, one after another.
  std::string_view keys_of(std::uint16_t shape, std::size_t count) const;
  // An object ended with exactly the keys of a shape it was given.
  void taken_again() { ++taken_again_; }

 private:
  // Where latest_by_keys_ holds the latest shape that starts with `keys`.
  static std::size_t latest_slot(std::string_view keys);
  // Where the index holds the shape of `count` keys `keys` (one after
  // another), or the empty slot it would take.
  std::uint16_t* index_slot(std::string_view keys, std::size_t count);
  const std::uint16_t* index_slot(std::string_view keys, std::size_t count) const;

  // Doubles the index, which holds the shapes by all their keys (open
  // addressing, a power of two of slots).
  void grow_index();

  std::vector<std::uint32_t> starts_;
  std::vector<unsigned char> bytes_;
  // Makes latest_by_keys_ from the few shapes so far, the latest last.
  void remember_latest();
  // Puts `shape`, one of the few shapes so far or the one just added, first
  // in recent_.
  void make_latest(std::uint16_t shape);

  // The latest shape + 1 (0 for none) by a hash of its first keys, for
  // every count of them: several may share a slot, and the latest wins.
  // A table of up to kFewShapes shapes, as a small document has, goes
  // without: its shapes themselves are looked at, the latest first (recent_).
  static constexpr std::size_t kFewShapes = 4;
  static constexpr std::size_t kLatestSlots = 4096;
  std::vector<std::uint16_t> latest_by_keys_;
  std::array<std::uint16_t, kFewShapes> recent_{};
  std::vector<std::uint16_t> index_;  // the shape + 1, or 0
  std::size_t taken_again_ = 0;  // objects of a shape the table had
  bool full_ = false;
};

}  // namespace qw::json
