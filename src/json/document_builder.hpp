#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/shape_table.hpp"
#include "json/tape_buffer.hpp"

namespace qw::json {

// Writes one value onto a tape, in the order of the text it comes from: a
// key is a string written inside an object before its value. Throws
// std::bad_alloc when the tape cannot grow, and for a container of more
// than tape::kMaxContainerContents bytes, which no tape holds. The calls a reader makes for
// every value are defined here, so they can be inlined into its loop.
//
// With shapes on, the keys of small objects are kept once in a ShapeTable:
// an object takes the shape guessed from its place, or else the latest one
// its first key starts, and leaves its keys out as long as they are the
// shape's (the reader says which of them it saw); at a key that is not, it
// turns to the latest shape with the same keys up to this one, or else
// holds its keys from there on. Nothing written is ever moved but a key
// just read.
class DocumentBuilder {
 public:
  DocumentBuilder() = default;
  // It points into its own room for the open containers.
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  void use_shapes() {
    shapes_ = std::make_unique<ShapeTable>();
    guesses_.clear();
  }

  void null() { put_tag(tape::kNull); }
  void boolean(bool value) { put_tag(value ? tape::kTrue : tape::kFalse); }
  // tape::kNull, kFalse or kTrue.
  void literal(unsigned char tag) { put_tag(tag); }
  void integer(std::int64_t value);
  void integer(std::uint64_t value) { put_unsigned(tape::kUnsigned, value, 0); }
  void number(double value) {
    unsigned char* at = tape_.extend(1 + sizeof value);
    at[0] = tape::kDouble;
    std::memcpy(at + 1, &value, sizeof value);
  }
  // A decimal that tape::is_short_decimal accepts.
  void number(const Decimal& value) {
    put_unsigned(value.negative ? tape::kNegativeDecimal : tape::kDecimal, value.significand, 1);
    tape_.data()[tape_.size() - 1] = static_cast<unsigned char>(static_cast<signed char>(value.exponent));
  }

  // A whole string; at most 4 GiB - 1 bytes. `plain` when it holds only
  // printable ASCII other than the quote and the backslash.
  void string(std::string_view text, bool plain = false) {
    if (text.size() > tape::kLongestTinyString) {
      long_string(text);
      return;
    }
    unsigned char* at = tape_.extend(1 + text.size());
    at[0] = static_cast<unsigned char>((plain ? tape::kPlainTinyString : tape::kTinyString) + text.size());
    copy_short(at + 1, text);
  }
  // A string of at most kBlock bytes with at least kBlock bytes readable
  // from its start (it lies inside a longer text): copied as one block,
  // whatever its length.
  static constexpr std::size_t kBlock = 16;
  void string_in_block(std::string_view text, bool plain) {
    unsigned char* at = tape_.extend(1 + text.size());
    at[0] = static_cast<unsigned char>((plain ? tape::kPlainTinyString : tape::kTinyString) + text.size());
    static_assert(kBlock <= kReadablePastEnd);
    std::memcpy(at + 1, text.data(), kBlock);
  }
  // The same for a string of at most 2 * kBlock bytes with that many
  // readable from its start, copied as two blocks.
  void string_in_two_blocks(std::string_view text, bool plain) {
    // Room for both blocks, and the bytes beyond the string given back.
    unsigned char* at = tape_.extend(1 + 2 * kBlock);
    at[0] = static_cast<unsigned char>((plain ? tape::kPlainTinyString : tape::kTinyString) + text.size());
    std::memcpy(at + 1, text.data(), 2 * kBlock);
    tape_.shrink_by(2 * kBlock - text.size());
  }
  // A string that arrives in parts: each part, then its end.
  void string_part(std::string_view part);
  void string_end();
  // The bytes of the string in parts so far.
  std::size_t open_string_size() const { return tape_.size() - open_string_ - tape::kLongStringHeader; }

  // The bytes on the tape so far.
  std::size_t size() const { return tape_.size(); }

  // The key the innermost object's shape has next (a tape string), or null
  // when its keys are not left out.
  const unsigned char* expected_key() const {
    const Open& open = innermost();
    return open.keys_left == 0 ? nullptr : shapes_->data() + open.next_key;
  }
  // The reader saw the expected key: it is not written.
  void skip_expected_key() {
    Open& open = innermost();
    open.next_key += 1 + (shapes_->data()[open.next_key] & tape::kLongestTinyString);
    --open.keys_left;
  }
  // The string from `start` to the end of the tape is a key just read.
  // Only an object with a shape, or the first key of one that may take a
  // shape, has anything to do with it.
  void key_written(std::size_t start) {
    if (innermost().keys_watched) shape_key_written(start);
  }

  // An array's first object is guessed to be of the shape of the last
  // object of the array at its place before.
  void begin_array() {
    const std::uint16_t* slot = guess_slot();
    const std::uint16_t guess = slot == nullptr ? 0 : *slot;
    begin_container(tape::kArray);
    innermost().guess = guess;
  }
  // An object takes the shape its place had last, if any, until its keys
  // say otherwise.
  void begin_object() {
    const std::uint16_t* slot = guess_slot();
    const std::uint16_t guess = slot == nullptr ? 0 : *slot;
    if (guess == 0) {
      begin_container(tape::kObject);
      return;
    }
    const auto shape = static_cast<std::uint16_t>(guess - 1);
    const std::size_t count = shapes_->key_count(shape);
    push_open(Open{tape_.size(), shapes_->first_key_offset(shape), static_cast<std::uint32_t>(count), 0,
                   tape::kShapedObject, false, true});
    unsigned char* header = tape_.extend(tape::kShapedObjectHeader);
    header[0] = tape::kShapedObject;
    store_shape(header, shape, count);
  }
  void end_container() {
    Open& open = innermost();
    const std::size_t header = open.header;
    const unsigned char tag = open.tag;
    std::size_t header_size = tape::kContainerHeader;
    if (tag == tape::kShapedObject && open.keys_left == 0 && !open.members) {
      // All the keys of its shape, and no others: the next object at its
      // place is guessed to be the same.
      const std::uint16_t shape =
          tape::shape_of_field(tape::load<std::uint16_t>(tape_.data() + header + tape::kContainerHeader));
      pop_open();
      shapes_->taken_again();
      if (std::uint16_t* slot = guess_slot()) *slot = static_cast<std::uint16_t>(shape + 1);
      header_size = tape::kShapedObjectHeader;
    } else if (tag != tape::kArray) {
      const std::uint16_t guess = end_object();
      // An object closed before any of its shape's keys lost its shape there.
      if (open.tag == tape::kShapedObject) header_size = tape::kShapedObjectHeader;
      pop_open();
      if (std::uint16_t* slot = guess_slot()) *slot = guess;
    } else {
      const std::uint16_t guess = open.guess;
      pop_open();
      if (std::uint16_t* slot = guess_slot()) *slot = guess;
    }
    const std::size_t length = tape_.size() - header - header_size;
    if (length > tape::kMaxContainerContents) throw std::bad_alloc();
    const auto stored = static_cast<std::uint32_t>(length);
    std::memcpy(tape_.data() + header + 1, &stored, sizeof stored);
  }
  // How many containers are open, and whether the innermost is an object.
  std::size_t depth() const { return static_cast<std::size_t>(open_end_ - open_containers_.data()); }
  bool at_top() const { return open_end_ == open_containers_.data(); }
  bool in_object() const { return innermost().tag != tape::kArray; }

  Document finish() &&;

 private:
  void put_tag(unsigned char tag) { *tape_.extend(1) = tag; }
  // Copies the bytes of a short text without a call for most of them: keys
  // and the texts of events are mostly up to 16 bytes long.
  static void copy_short(unsigned char* to, std::string_view text) {
    const char* from = text.data();
    const std::size_t count = text.size();
    if (count > 16) {
      std::memcpy(to, from, count);
    } else if (count >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
      to[0] = static_cast<unsigned char>(from[0]);
      to[count / 2] = static_cast<unsigned char>(from[count / 2]);
      to[count - 1] = static_cast<unsigned char>(from[count - 1]);
    }
  }
  // A tag that carries the count of the value's bytes that follow (only up
  // to its highest byte that is not zero), then those bytes, low first, and
  // `extra` more for the caller.
  void put_unsigned(unsigned char tag, std::uint64_t value, std::size_t extra) {
    const auto count = static_cast<std::size_t>((64 - std::countl_zero(value) + 7) / 8);
    unsigned char* at = tape_.extend(1 + count + extra);
    at[0] = static_cast<unsigned char>(tag + count);
    if constexpr (std::endian::native == std::endian::little) {
      // The tape has room past its end for the whole word; the zero bytes
      // beyond `count` are overwritten by what follows.
      std::memcpy(at + 1, &value, sizeof value);
    } else {
      for (std::size_t i = 0; i < count; ++i) at[1 + i] = static_cast<unsigned char>(value >> (8 * i));
    }
  }
  // A text too long for a tiny header: a 1- or 4-byte length before it.
  void long_string(std::string_view text);
  void begin_container(unsigned char tag) {
    // Its first key may start a shape.
    const bool watched = tag == tape::kObject && shapes_ != nullptr && !shapes_->full();
    push_open(Open{tape_.size(), 0, 0, 0, tag, false, watched});
    *tape_.extend(tape::kContainerHeader) = tag;
  }
  // The header's shape, and how many of its keys the object's first
  // values are of (1 to all).
  static void store_shape(unsigned char* header, std::uint16_t shape, std::size_t count) {
    const std::uint16_t field = tape::shape_field(shape, count);
    std::memcpy(header + tape::kContainerHeader, &field, sizeof field);
  }
  // key_written for an object with a shape, or for the first key of one
  // without.
  void shape_key_written(std::size_t start);
  // The innermost object, which has a shape, has `key` (just written) where
  // its shape has another key or none: it takes the latest shape that has
  // the same keys before and then this one, if any.
  bool turn_to_shape(std::string_view key);
  // The innermost object, which has a shape, has a key after its first
  // that no shape goes on with: its values so far stay those of its
  // shape's first keys, and it holds this key and the others that follow.
  void part_from_shape();
  // Before an object's end, unless it had exactly the keys of its shape:
  // puts its header right, and finds or makes the shape of its keys, when
  // they can be one, for the next object at its place. Returns that
  // shape + 1, or 0.
  std::uint16_t end_object();
  struct Open {
    std::size_t header;       // where it is on the tape
    std::uint32_t next_key;   // of the shape, from the start of its table
    std::uint32_t keys_left;  // of the shape, not yet seen
    std::uint16_t guess;      // of an array: the shape + 1 of its last object
    unsigned char tag;        // its header's, as the tape has it
    bool members;             // of a shaped object: keys of its own follow its values
    bool keys_watched;        // its next key goes to shape_key_written
  };

  // Where the shape of an object in the innermost container is guessed
  // from: in an array, the array's last object; in an object with a shape,
  // the last object at the same key of that shape (or, for an array there,
  // the last object of the last array). Null elsewhere (and when shapes are
  // off or no container is open).
  std::uint16_t* guess_slot() {
    if (shapes_ == nullptr || at_top()) return nullptr;
    Open& open = innermost();
    const unsigned char tag = open.tag;
    if (tag == tape::kArray) return &open.guess;
    if (tag == tape::kShapedObject && !open.members) return &guesses_[open.next_key & (guesses_.size() - 1)];
    return nullptr;
  }
  static constexpr std::size_t kGuesses = 4096;

  TapeBuffer tape_;
  std::unique_ptr<ShapeTable> shapes_;
  // By where the key is in the table: a slot for every place while the
  // table is small (it grows with it), then places share kGuesses slots.
  std::vector<std::uint16_t> guesses_;
  // The open containers, outermost first, up to open_end_: the room for
  // them grows out of line, so opening and closing one takes no branch
  // but on the depth.
  std::vector<Open> open_containers_;
  Open* open_end_ = nullptr;
  Open* open_limit_ = nullptr;
  Open& innermost() { return open_end_[-1]; }
  const Open& innermost() const { return open_end_[-1]; }
  void push_open(const Open& open) {
    if (open_end_ == open_limit_) [[unlikely]] {
      grow_open_containers();
    }
    *open_end_++ = open;
  }
  void pop_open() { --open_end_; }
  [[gnu::noinline]] void grow_open_containers();
  std::size_t open_string_ = kNone;           // where the string in parts is
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
};

}  // namespace qw::json
