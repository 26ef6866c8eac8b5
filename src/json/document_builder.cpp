#include "json/document_builder.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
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

void DocumentBuilder::number(double value) {
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kDouble;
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
    open_string_ = tape_.size();
    unsigned char* at = tape_.extend(tape::kLongStringHeader);
    at[0] = tape::kLongString;
  }
  // Parts are mostly the few bytes between escapes.
  copy_short(tape_.extend(part.size()), part);
}

void DocumentBuilder::string_end() {
  const std::size_t header = std::exchange(open_string_, kNone);
  const std::size_t length = tape_.size() - header - tape::kLongStringHeader;
  unsigned char* at = tape_.data() + header;
  // Most texts are short: their bytes move up to a shorter header.
  if (length <= tape::kLongestTinyString) {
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

void DocumentBuilder::key_written(std::size_t start) {
  Open& open = open_containers_.back();
  const auto key_at = [this](std::size_t at) {
    return std::string_view(reinterpret_cast<const char*>(tape_.data() + at), tape_.size() - at);
  };
  std::string_view key = key_at(start);
  if (tape_.data()[open.header] == tape::kShapedObject) {
    if (open.keys_left != 0) {
      const unsigned char* expected = shapes_->data() + open.next_key;
      if (key.size() == 1 + (expected[0] & tape::kLongestTinyString) &&
          std::memcmp(key.data(), expected, key.size()) == 0) {
        tape_.shrink_by(key.size());
        skip_expected_key();
        return;
      }
    }
    const bool first = start == open.header + tape::kShapedObjectHeader;
    restore_keys(start);
    // A first key that is not the guessed shape's may start another one.
    if (!first) return;
    start = open.header + tape::kContainerHeader;
    key = key_at(start);
  }
  if (shapes_ == nullptr || start != open.header + tape::kContainerHeader ||
      open_containers_.size() > kMaxShapedDepth || shapes_->full()) {
    return;
  }
  const auto shape = shapes_->starting_with(key);
  if (!shape) return;
  // The first key goes, and the header grows to name the shape.
  tape_.shrink_by(key.size());
  tape_.extend(tape::kShapedObjectHeader - tape::kContainerHeader);
  unsigned char* header = tape_.data() + open.header;
  header[0] = tape::kShapedObject;
  store(header + 1 + sizeof(std::uint32_t), *shape);
  open.next_key = shapes_->first_key_offset(*shape);
  open.keys_left = static_cast<std::uint32_t>(shapes_->key_count(*shape));
  skip_expected_key();
}

void DocumentBuilder::restore_keys(std::size_t tail) {
  Open& open = open_containers_.back();
  const std::uint16_t shape = tape::load<std::uint16_t>(tape_.data() + open.header + 1 + sizeof(std::uint32_t));
  const std::size_t count = shapes_->key_count(shape) - open.keys_left;
  // Where each value starts, and its key.
  std::array<std::size_t, ShapeTable::kMaxKeys + 1> starts{};
  std::array<const unsigned char*, ShapeTable::kMaxKeys> keys{};
  std::array<std::size_t, ShapeTable::kMaxKeys> key_sizes{};
  const unsigned char* key = shapes_->first_key(shape);
  std::size_t at = open.header + tape::kShapedObjectHeader;
  std::size_t added = 0;
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = at;
    at = static_cast<std::size_t>(Node(tape_.data() + at, nullptr).next().at_ - tape_.data());
    keys[i] = key;
    key_sizes[i] = 1 + (key[0] & tape::kLongestTinyString);
    key += key_sizes[i];
    added += key_sizes[i];
  }
  starts[count] = tail;
  if (count == 0) {
    // Only the header's shape goes.
    std::memmove(tape_.data() + open.header + tape::kContainerHeader, tape_.data() + tail, tape_.size() - tail);
    tape_.shrink_by(tape::kShapedObjectHeader - tape::kContainerHeader);
    tape_.data()[open.header] = tape::kObject;
    open.keys_left = 0;
    return;
  }
  // The keys take the place of the header's shape and more (a shape's keys
  // are never empty), so everything moves up, the last bytes first: value
  // i by the size of the keys up to its own, less the shape's 2 bytes.
  const std::size_t old_size = tape_.size();
  const std::size_t shape_size = tape::kShapedObjectHeader - tape::kContainerHeader;
  tape_.extend(added - shape_size);
  unsigned char* data = tape_.data();
  auto shift = static_cast<std::ptrdiff_t>(added - shape_size);
  std::memmove(data + tail + shift, data + tail, old_size - tail);
  for (std::size_t i = count; i-- > 0;) {
    std::memmove(data + starts[i] + shift, data + starts[i], starts[i + 1] - starts[i]);
    shift -= static_cast<std::ptrdiff_t>(key_sizes[i]);
    std::memcpy(data + starts[i] + shift, keys[i], key_sizes[i]);
  }
  data[open.header] = tape::kObject;
  open.keys_left = 0;
}

bool DocumentBuilder::takes_shorter_shape() {
  Open& open = open_containers_.back();
  unsigned char* const header = tape_.data() + open.header;
  const std::uint16_t shape = tape::load<std::uint16_t>(header + 1 + sizeof(std::uint32_t));
  const std::size_t seen = shapes_->key_count(shape) - open.keys_left;
  if (seen == 0) return false;
  const auto shorter = shapes_->prefix_of(shape, seen);
  if (!shorter) return false;
  // The values are those of the shorter shape already, in its order.
  store(header + 1 + sizeof(std::uint32_t), *shorter);
  open.keys_left = 0;
  return true;
}

std::uint16_t DocumentBuilder::end_object() {
  if (shapes_ == nullptr) return 0;
  const std::size_t header = open_containers_.back().header;
  if (tape_.data()[header] == tape::kShapedObject) restore_keys(tape_.size());
  // The root, and objects nested too deep, never take a shape.
  const std::size_t depth = open_containers_.size();
  if (depth == 1 || depth > kMaxShapedDepth || shapes_->full()) return 0;
  const auto shape = add_shape(header);
  return shape ? static_cast<std::uint16_t>(*shape + 1) : 0;
}

std::optional<std::uint16_t> DocumentBuilder::add_shape(std::size_t header) {
  std::array<std::string_view, ShapeTable::kMaxKeys> keys;
  std::size_t count = 0;
  const unsigned char* const end = tape_.data() + tape_.size();
  for (Node key(tape_.data() + header + tape::kContainerHeader, nullptr); key.at_ != end;) {
    const std::size_t size = key.is_plain_string() ? key.as_string().size() : 0;
    if (count == keys.size() || size == 0 || size > ShapeTable::kMaxKeySize) return std::nullopt;
    keys[count++] = std::string_view(reinterpret_cast<const char*>(key.at_), 1 + size);
    key = key.next().next();
  }
  if (count == 0) return std::nullopt;
  return shapes_->add(std::span(keys.data(), count));
}

Document DocumentBuilder::finish() && { return Document(std::move(tape_), std::move(shapes_)); }

}  // namespace qw::json
