#include "json/document_builder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace qw::json {
namespace {

template <class T>
void store(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

void DocumentBuilder::integer(std::int64_t value) {
  if (value >= 0) {
    integer(static_cast<std::uint64_t>(value));
    return;
  }
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kNegative;
  store(at + 1, value);
}

void DocumentBuilder::long_string(std::string_view text) {
  if (text.size() <= UINT8_MAX) {
    unsigned char* at = tape_.extend(tape::kShortStringHeader + text.size());
    at[0] = tape::kShortString;
    at[1] = static_cast<unsigned char>(text.size());
    std::memcpy(at + tape::kShortStringHeader, text.data(), text.size());
    return;
  }
  // The reader refuses longer texts before they get here.
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  unsigned char* at = tape_.extend(tape::kLongStringHeader + text.size());
  at[0] = tape::kLongString;
  store(at + 1, static_cast<std::uint32_t>(text.size()));
  std::memcpy(at + tape::kLongStringHeader, text.data(), text.size());
}

void DocumentBuilder::string_part(std::string_view part) {
  if (open_string_ == kNone) {
    // An offset rather than a pointer, so it holds even if a later part makes the buffer move.
    open_string_ = tape_.size();
    unsigned char* at = tape_.extend(tape::kLongStringHeader);
    at[0] = tape::kLongString;
  }
  // Parts are mostly the few bytes between escapes.
  copy_short(tape_.extend(part.size()), part);
}

// Needs at least one string_part before it, even an empty one, since that sets open_string_.
void DocumentBuilder::string_end() {
  const std::size_t header = std::exchange(open_string_, kNone);
  const std::size_t length = tape_.size() - header - tape::kLongStringHeader;
  unsigned char* at = tape_.data() + header;
  // Most texts are short: their bytes move up to a shorter header.
  if (length <= tape::kLongestTinyString) {
    // A 10-byte text shrinks from 15 bytes to 11. The tag is the non-plain one, as nothing here
    // checked the parts for quotes, backslashes or control characters.
    at[0] = static_cast<unsigned char>(tape::kTinyString + length);
    std::memmove(at + 1, at + tape::kLongStringHeader, length);
    tape_.shrink_by(tape::kLongStringHeader - 1);
    return;
  }
  if (length <= UINT8_MAX) {
    at[0] = tape::kShortString;
    at[1] = static_cast<unsigned char>(length);
    std::memmove(at + tape::kShortStringHeader, at + tape::kLongStringHeader, length);
    tape_.shrink_by(tape::kLongStringHeader - tape::kShortStringHeader);
    return;
  }
  // The reader refuses longer texts before they get here.
  if (length > UINT32_MAX) throw std::bad_alloc();
  store(at + 1, static_cast<std::uint32_t>(length));
}

void DocumentBuilder::shape_key_written(std::size_t start) {
  Open& open = innermost();
  const std::string_view key(reinterpret_cast<const char*>(tape_.data() + start), tape_.size() - start);
  if (open.tag == tape::kShapedObject) {
    if (open.keys_left != 0) {
      const unsigned char* expected = shapes_->data() + open.next_key;
      if (key.size() == 1 + (expected[0] & tape::kLongestTinyString) &&
          std::memcmp(key.data(), expected, key.size()) == 0) {
        tape_.shrink_by(key.size());
        skip_expected_key();
        return;
      }
    }
    if (turn_to_shape(key)) return;
    if (start != open.header + tape::kShapedObjectHeader) {
      part_from_shape();
      return;
    }
    // A first key that no shape starts: the object has no shape.
    unsigned char* header = tape_.data() + open.header;
    std::memmove(header + tape::kContainerHeader, header + tape::kShapedObjectHeader, key.size());
    tape_.shrink_by(tape::kShapedObjectHeader - tape::kContainerHeader);
    tape_.data()[open.header] = tape::kObject;
    open.tag = tape::kObject;
    open.keys_left = 0;
    open.keys_watched = false;
    return;
  }
  const auto shape = shapes_->continuing({}, 0, key);
  if (!shape) {
    // No key after it can start one.
    open.keys_watched = false;
    return;
  }
  // The first key goes, and the header grows to name the shape.
  tape_.shrink_by(key.size());
  tape_.extend(tape::kShapedObjectHeader - tape::kContainerHeader);
  unsigned char* header = tape_.data() + open.header;
  header[0] = tape::kShapedObject;
  open.tag = tape::kShapedObject;
  const std::size_t count = shapes_->key_count(*shape);
  store_shape(header, *shape, count);
  open.next_key = shapes_->first_key_offset(*shape);
  open.keys_left = static_cast<std::uint32_t>(count);
  skip_expected_key();
}

bool DocumentBuilder::turn_to_shape(std::string_view key) {
  Open& open = innermost();
  unsigned char* header = tape_.data() + open.header;
  const std::uint16_t shape = tape::shape_of_field(tape::load<std::uint16_t>(header + tape::kContainerHeader));
  const std::size_t seen = shapes_->key_count(shape) - open.keys_left;
  const std::string_view keys = shapes_->keys_of(shape, seen);
  const auto next = shapes_->continuing(keys, seen, key);
  if (!next) return false;
  // The values so far are of the same keys in the other shape.
  tape_.shrink_by(key.size());
  const std::size_t count = shapes_->key_count(*next);
  store_shape(header, *next, count);
  open.next_key = shapes_->first_key_offset(*next) + static_cast<std::uint32_t>(keys.size());
  open.keys_left = static_cast<std::uint32_t>(count - seen);
  skip_expected_key();
  return true;
}

void DocumentBuilder::part_from_shape() {
  Open& open = innermost();
  unsigned char* header = tape_.data() + open.header;
  const std::uint16_t shape = tape::shape_of_field(tape::load<std::uint16_t>(header + tape::kContainerHeader));
  store_shape(header, shape, shapes_->key_count(shape) - open.keys_left);
  open.keys_left = 0;
  open.members = true;
  // The keys that follow are its own.
  open.keys_watched = false;
}

std::uint16_t DocumentBuilder::end_object() {
  if (shapes_ == nullptr) return 0;
  Open& open = innermost();
  unsigned char* const header = tape_.data() + open.header;
  std::size_t count = 0;
  std::uint16_t shape = 0;
  if (open.tag == tape::kShapedObject) {
    const std::uint16_t field = tape::load<std::uint16_t>(header + tape::kContainerHeader);
    shape = tape::shape_of_field(field);
    count = open.members ? tape::count_of_field(field) : shapes_->key_count(shape) - open.keys_left;
    if (count == 0) {
      // Closed before any key: an empty object.
      tape_.shrink_by(tape::kShapedObjectHeader - tape::kContainerHeader);
      header[0] = tape::kObject;
      open.tag = tape::kObject;
      return 0;
    }
    // Ended after only the first keys of its shape, or went on with keys
    // of its own.
    store_shape(header, shape, count);
  }
  // The root never takes a shape, and no object does once the table is
  // full: most objects of a reply whose objects have keys of their own end
  // here, before the keys are gathered.
  if (depth() == 1 || shapes_->full()) return 0;
  std::array<std::string_view, ShapeTable::kMaxKeys> keys;
  Node member(header + tape::kContainerHeader, nullptr);
  if (count != 0) {
    const unsigned char* key = shapes_->first_key(shape);
    member = Node(header + tape::kShapedObjectHeader, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      keys[i] = std::string_view(reinterpret_cast<const char*>(key), 1 + (key[0] & tape::kLongestTinyString));
      key += keys[i].size();
      member = member.next();
    }
  }
  const unsigned char* const end = tape_.data() + tape_.size();
  while (member.at_ != end) {
    const std::size_t size = member.is_plain_string() ? member.as_string().size() : 0;
    if (count == keys.size() || size == 0 || size > ShapeTable::kMaxKeySize) return 0;
    keys[count++] = std::string_view(reinterpret_cast<const char*>(member.at_), 1 + size);
    member = member.next().next();
  }
  if (count == 0) return 0;
  const auto found = shapes_->add(std::span(keys.data(), count));
  if (!found) return 0;
  if (guesses_.size() < kGuesses && shapes_->byte_size() > guesses_.size()) {
    guesses_.resize(std::min(kGuesses, std::bit_ceil(shapes_->byte_size())), 0);
  }
  // An object whose values are those of the first keys of its shape is
  // one of the shape of just those keys.
  if (open.tag == tape::kShapedObject && !open.members) store_shape(header, *found, count);
  return static_cast<std::uint16_t>(*found + 1);
}

void DocumentBuilder::grow_open_containers() {
  const std::size_t depth = this->depth();
  open_containers_.resize(std::max<std::size_t>(16, 2 * open_containers_.size()));
  open_end_ = open_containers_.data() + depth;
  open_limit_ = open_containers_.data() + open_containers_.size();
}

// The table goes along because shaped objects name their shape by its number there. Containers
// must be closed by now, as closing writes their lengths.
Document DocumentBuilder::finish() && { return Document(std::move(tape_), std::move(shapes_)); }

}  // namespace qw::json
