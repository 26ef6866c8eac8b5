#pragma once
// A read JSON document in compact form: one buffer of bytes, the tape, that
// holds the values one after another, each a tag byte and its contents.
// DESIGN.md beside this file describes the tags and headers with a worked
// example, the shapes, and the rule that a tape can be read kReadablePastEnd
// bytes past its end.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "json/shape_table.hpp"
#include "json/tape_buffer.hpp"

namespace qw::json {

// The tag of each value on the tape; its high four bits name the kind, or
// its high bit a tiny string. An unsigned integer's and a decimal's tag
// carry how many bytes of the number follow (low byte first), a tiny
// string's tag its length; lengths are of the bytes after the header.
namespace tape {
inline constexpr unsigned char kNull = 0x00;
inline constexpr unsigned char kFalse = 0x01;
inline constexpr unsigned char kTrue = 0x02;
inline constexpr unsigned char kUnsigned = 0x10;         // + byte count (0 to 8)
inline constexpr unsigned char kNegative = 0x20;         // 8 bytes, two's complement
inline constexpr unsigned char kDouble = 0x30;           // 8 bytes
inline constexpr unsigned char kLongString = 0x40;       // 4-byte length, then the UTF-8
inline constexpr unsigned char kShortString = 0x41;      // 1-byte length, then the UTF-8
inline constexpr unsigned char kTinyString = 0x80;       // + length (0 to 63), then the UTF-8
inline constexpr unsigned char kPlainTinyString = 0xC0;  // the same, of bytes written as they are
inline constexpr unsigned char kArray = 0x51;            // 4-byte length of the elements
inline constexpr unsigned char kObject = 0x61;           // 4-byte length of the members (key, value)
inline constexpr unsigned char kShapedObject = 0x62;     // 4-byte length, 2-byte shape and count
inline constexpr unsigned char kDecimal = 0x70;          // + byte count (0 to 7) of the significand,
inline constexpr unsigned char kNegativeDecimal = 0x78;  //   then a 1-byte signed exponent of ten

inline constexpr std::size_t kLongestTinyString = 0x3F;
inline constexpr std::size_t kLongStringHeader = 5;
inline constexpr std::size_t kShortStringHeader = 2;
inline constexpr std::size_t kContainerHeader = 5;
inline constexpr std::size_t kShapedObjectHeader = 7;
// A shaped object's header names its shape in the low kShapeBits of its
// last field, and above them how many of the shape's keys (1 to all) its
// first values are of, less one.
inline constexpr unsigned kShapeBits = 12;
constexpr std::uint16_t shape_field(std::uint16_t shape, std::size_t count) {
  return static_cast<std::uint16_t>(shape | (count - 1) << kShapeBits);
}
constexpr std::uint16_t shape_of_field(std::uint16_t field) {
  return static_cast<std::uint16_t>(field & ((1u << kShapeBits) - 1));
}
constexpr std::size_t count_of_field(std::uint16_t field) { return (field >> kShapeBits) + 1u; }
static_assert(ShapeTable::kMaxShapes <= 1u << kShapeBits && ShapeTable::kMaxKeys <= 1u << (16 - kShapeBits));
// A container holds at most this many bytes of contents.
inline constexpr std::size_t kMaxContainerContents = UINT32_MAX;

// The bytes a value takes on the tape, where its tag alone says: 0 for
// containers and strings whose length follows the tag.
inline constexpr auto kSizeByTag = [] {
  std::array<std::uint8_t, 256> sizes{};
  sizes[kNull] = sizes[kFalse] = sizes[kTrue] = 1;
  for (unsigned count = 0; count <= 8; ++count) sizes[kUnsigned + count] = static_cast<std::uint8_t>(1 + count);
  sizes[kNegative] = sizes[kDouble] = 9;
  for (unsigned count = 0; count <= 7; ++count) {
    sizes[kDecimal + count] = sizes[kNegativeDecimal + count] = static_cast<std::uint8_t>(2 + count);
  }
  for (unsigned length = 0; length <= kLongestTinyString; ++length) {
    sizes[kTinyString + length] = sizes[kPlainTinyString + length] = static_cast<std::uint8_t>(1 + length);
  }
  return sizes;
}();

template <class T>
T load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
}  // namespace tape

enum class Kind { null, boolean, unsigned_integer, negative_integer, number, string, array, object };

namespace tape {
// The kind of value a tag starts.
constexpr Kind kind_of(unsigned char tag) {
  if (tag >= kTinyString) return Kind::string;
  switch (tag & 0xF0) {
    case kUnsigned: return Kind::unsigned_integer;
    case kNegative: return Kind::negative_integer;
    case kDouble:
    case kDecimal: return Kind::number;
    case kLongString: return Kind::string;
    case kArray & 0xF0: return Kind::array;
    case kObject & 0xF0: return Kind::object;
    default: return tag == kNull ? Kind::null : Kind::boolean;
  }
}
inline constexpr auto kKindByTag = [] {
  std::array<Kind, 256> kinds{};
  for (unsigned tag = 0; tag < kinds.size(); ++tag) kinds[tag] = kind_of(static_cast<unsigned char>(tag));
  return kinds;
}();
}  // namespace tape

// ±significand × 10^exponent, the significand without trailing zeros (or 0).
struct Decimal {
  bool negative = false;
  std::uint64_t significand = 0;
  int exponent = 0;
};

namespace tape {
// A number read from a text of at most kMaxDecimalDigits significant digits
// whose exponent of ten fits a signed byte is kept as that decimal: a double
// holds any 15 digits exactly, so they are the shortest text of the nearest
// double and the writer copies them instead of converting.
inline constexpr int kMaxDecimalDigits = 15;
constexpr bool is_short_decimal(std::uint64_t significand, std::int64_t exponent) {
  return significand < 1'000'000'000'000'000 && exponent >= INT8_MIN && exponent <= INT8_MAX;
}
static_assert(kMaxDecimalDigits == 15, "is_short_decimal bounds the significand below 10^15");
}  // namespace tape

// One value of a Document. Valid while its Document lives; moving the
// Document keeps it valid.
class Node {
 public:
  Node() = default;
  // `shapes` are those of the document the tape at `at` belongs to.
  Node(const unsigned char* at, const ShapeTable* shapes) : at_(at), shapes_(shapes) {}

  Kind kind() const { return tape::kKindByTag[*at_]; }
  // Where the value lies on the tape: for a writer that takes several kinds
  // of value in one step, from their tags and bytes.
  const unsigned char* tape_at() const { return at_; }
  bool is_null() const { return *at_ == tape::kNull; }
  bool is_string() const { return *at_ >= tape::kTinyString || (*at_ & 0xF0) == tape::kLongString; }
  // A string known to hold only printable ASCII other than the quote and
  // the backslash, which a document text carries as they are.
  bool is_plain_string() const { return *at_ >= tape::kPlainTinyString; }
  bool is_array() const { return *at_ == tape::kArray; }
  bool is_object() const { return (*at_ & 0xF0) == (tape::kObject & 0xF0); }

  bool as_bool() const { return *at_ == tape::kTrue; }
  std::uint64_t as_unsigned() const { return load_unsigned(at_ + 1, *at_ - tape::kUnsigned); }
  std::int64_t as_negative() const { return tape::load<std::int64_t>(at_ + 1); }
  // Numbers: the nearest double; the decimal when the number was read as one.
  double as_double() const;
  std::optional<Decimal> as_decimal() const {
    if ((*at_ & 0xF0) != tape::kDecimal) return std::nullopt;
    const std::size_t count = *at_ & 0x07;
    return Decimal{(*at_ & 0x08) != 0, load_unsigned(at_ + 1, count), static_cast<signed char>(at_[1 + count])};
  }
  std::string_view as_string() const {
    if (*at_ >= tape::kTinyString) return {reinterpret_cast<const char*>(at_ + 1), *at_ & tape::kLongestTinyString};
    if (*at_ == tape::kShortString) {
      return {reinterpret_cast<const char*>(at_ + tape::kShortStringHeader), at_[1]};
    }
    return {reinterpret_cast<const char*>(at_ + tape::kLongStringHeader), tape::load<std::uint32_t>(at_ + 1)};
  }

  // Arrays and objects: whether they hold nothing.
  bool empty() const { return first_child().at_ == end_of_children(); }
  // The value of the last member named `key` of an object.
  std::optional<Node> find(std::string_view key) const;

  // Calls f(element) for each element of an array, in order.
  template <class F>
  void for_each_element(F&& f) const {
    // The end is taken once: what f writes might otherwise be this value.
    const unsigned char* const end = end_of_children();
    for (Node child = first_child(); child.at_ != end; child = child.next()) f(child);
  }
  // Calls f(key, value) for each member of an object, in the order read.
  template <class F>
  void for_each_member(F&& f) const {
    for_each_member_node([&f](Node key, Node value) { f(key.as_string(), value); });
  }
  // The same with the key as a string value.
  template <class F>
  void for_each_member_node(F&& f) const {
    const unsigned char* const end = end_of_children();
    Node key = first_child();
    if (is_shaped_object()) {
      Node shape_key(shapes_->first_key(shape()), shapes_);
      for (std::size_t i = shaped_count(); i > 0; --i) {
        const Node value = key;
        f(shape_key, value);
        shape_key = shape_key.next();
        key = value.next();
      }
    }
    while (key.at_ != end) {
      // A key is a string: its value follows its text, found with one load
      // less than through the table of sizes on the way to the next key.
      const std::string_view text = key.as_string();
      const Node value(reinterpret_cast<const unsigned char*>(text.data() + text.size()), shapes_);
      f(key, value);
      key = value.next();
    }
  }

  // Objects whose keys are kept once for the document: the shape of their
  // keys, of the document's shapes(), how many of its keys (1 to all) their
  // first values are of, and their first value (the others follow it, and
  // after them any members with keys of their own).
  bool is_shaped_object() const { return *at_ == tape::kShapedObject; }
  std::uint16_t shape() const { return tape::shape_of_field(shape_field()); }
  std::size_t shaped_count() const { return tape::count_of_field(shape_field()); }
  const ShapeTable* shapes() const { return shapes_; }
  Node first_value() const { return first_child(); }
  // Arrays and objects: whether `node` lies just past their contents.
  bool ends_at(Node node) const { return node.at_ == end_of_children(); }

  // The same value as a Boost.JSON tree; of repeated keys the last is kept.
  boost::json::value to_value() const;

  // The value that follows this one on the tape.
  Node next() const {
    if (const std::size_t size = tape::kSizeByTag[*at_]; size != 0) return Node(at_ + size, shapes_);
    if ((*at_ & 0xF0) == tape::kLongString) {
      const std::string_view text = as_string();
      return Node(reinterpret_cast<const unsigned char*>(text.data() + text.size()), shapes_);
    }
    return Node(end_of_children(), shapes_);
  }

 private:
  // The tape can be read past its end, so a whole word is read and its
  // bytes beyond `count` (up to 8) dropped.
  static std::uint64_t load_unsigned(const unsigned char* at, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      const auto word = tape::load<std::uint64_t>(at);
      return count == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * count));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{at[i]} << (8 * i);
    return value;
  }
  std::uint16_t shape_field() const { return tape::load<std::uint16_t>(at_ + tape::kContainerHeader); }
  std::size_t header_size() const { return is_shaped_object() ? tape::kShapedObjectHeader : tape::kContainerHeader; }
  Node first_child() const { return Node(at_ + header_size(), shapes_); }
  const unsigned char* end_of_children() const { return at_ + header_size() + tape::load<std::uint32_t>(at_ + 1); }

  friend class Document;
  friend class DocumentBuilder;
  const unsigned char* at_ = nullptr;
  const ShapeTable* shapes_ = nullptr;
};

// Owns the tape of one document, and which of its values is the root.
class Document {
 public:
  // Holds no value yet: only a place to move a document into.
  Document() = default;
  // `shapes` may be null when no object of the tape has a shape.
  Document(TapeBuffer tape, std::unique_ptr<const ShapeTable> shapes)
      : tape_(std::move(tape)), shapes_(std::move(shapes)) {}

  Node root() const { return Node(tape_.data() + root_, shapes_.get()); }

  // This document seen from `node`, one of its own values, as the root; the
  // rest of the tape stays held, so nothing is copied.
  Document rooted_at(Node node) &&;

  static Document from_value(const boost::json::value& value);
  static Document from_object(const boost::json::object& object);

 private:
  TapeBuffer tape_;
  // Held apart from the tape, so that nodes keep pointing to it when the
  // document moves.
  std::unique_ptr<const ShapeTable> shapes_;
  std::size_t root_ = 0;
};

}  // namespace qw::json
