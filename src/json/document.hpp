#pragma once
// A read JSON document in compact form: one buffer of bytes that holds the
// values one after another, each a tag byte and its contents. Scalars take a
// few bytes, texts their own bytes and a length, containers a header with
// the length of what they hold. Members stay in the order they were read,
// repeated keys included: looking up a key finds its last member, and the
// writers keep the last member of each key.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "json/tape_buffer.hpp"

namespace qw::json {

// The tag of each value on the tape. An unsigned integer's tag carries how
// many bytes of it follow (0 to 8, low byte first); every other tag has a
// fixed layout.
namespace tape {
inline constexpr unsigned char kNull = 0x00;
inline constexpr unsigned char kFalse = 0x01;
inline constexpr unsigned char kTrue = 0x02;
inline constexpr unsigned char kUnsigned = 0x10;  // + byte count
inline constexpr unsigned char kNegative = 0x20;  // 8 bytes, two's complement
inline constexpr unsigned char kDouble = 0x30;    // 8 bytes
inline constexpr unsigned char kString = 0x40;    // 4-byte length, then the UTF-8
inline constexpr unsigned char kArray = 0x50;     // 8-byte length of the elements
inline constexpr unsigned char kObject = 0x60;    // 8-byte length of the members (key, value)

inline constexpr std::size_t kStringHeader = 5;
inline constexpr std::size_t kContainerHeader = 9;

template <class T>
T load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
}  // namespace tape

enum class Kind { null, boolean, unsigned_integer, negative_integer, number, string, array, object };

// One value of a Document. Valid while its Document lives; moving the
// Document keeps it valid.
class Node {
 public:
  Node() = default;
  explicit Node(const unsigned char* at) : at_(at) {}

  Kind kind() const;
  bool is_null() const { return *at_ == tape::kNull; }
  bool is_string() const { return *at_ == tape::kString; }
  bool is_array() const { return *at_ == tape::kArray; }
  bool is_object() const { return *at_ == tape::kObject; }

  bool as_bool() const { return *at_ == tape::kTrue; }
  std::uint64_t as_unsigned() const;
  std::int64_t as_negative() const { return tape::load<std::int64_t>(at_ + 1); }
  double as_double() const { return tape::load<double>(at_ + 1); }
  std::string_view as_string() const {
    return {reinterpret_cast<const char*>(at_ + tape::kStringHeader), tape::load<std::uint32_t>(at_ + 1)};
  }

  // Arrays and objects: whether they hold nothing.
  bool empty() const { return tape::load<std::uint64_t>(at_ + 1) == 0; }
  // The value of the last member named `key` of an object.
  std::optional<Node> find(std::string_view key) const;

  // Calls f(element) for each element of an array, in order.
  template <class F>
  void for_each_element(F&& f) const {
    for (Node child = first_child(); child.at_ != end_of_children(); child = child.next()) f(child);
  }
  // Calls f(key, value) for each member of an object, in the order read.
  template <class F>
  void for_each_member(F&& f) const {
    for (Node key = first_child(); key.at_ != end_of_children();) {
      const Node value = key.next();
      f(key.as_string(), value);
      key = value.next();
    }
  }

  // The same value as a Boost.JSON tree; of repeated keys the last is kept.
  boost::json::value to_value() const;

  // The value that follows this one on the tape.
  Node next() const;

 private:
  Node first_child() const { return Node(at_ + tape::kContainerHeader); }
  const unsigned char* end_of_children() const {
    return at_ + tape::kContainerHeader + tape::load<std::uint64_t>(at_ + 1);
  }

  friend class Document;
  const unsigned char* at_ = nullptr;
};

// Owns the tape of one document, and which of its values is the root.
class Document {
 public:
  // Holds no value yet: only a place to move a document into.
  Document() = default;
  explicit Document(TapeBuffer tape) : tape_(std::move(tape)) {}

  Node root() const { return Node(tape_.data() + root_); }

  // This document seen from `node`, one of its own values, as the root; the
  // rest of the tape stays held, so nothing is copied.
  Document rooted_at(Node node) &&;

  static Document from_value(const boost::json::value& value);
  static Document from_object(const boost::json::object& object);

 private:
  TapeBuffer tape_;
  std::size_t root_ = 0;
};

}  // namespace qw::json
