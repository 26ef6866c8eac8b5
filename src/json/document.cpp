/*
 * Carries values between Boost.JSON trees and the compact tape. One direction walks a tree and
 * replays it as DocumentBuilder calls in text order, then finishes the builder into a Document;
 * the other walks the tape through Node and rebuilds a tree. The builders used here do not turn
 * shapes on, so an object made from a tree holds its own keys.
 */
#include "json/document.hpp"

#include "json/document_builder.hpp"

#include <charconv>
#include <string>

namespace qw::json {
namespace {

// Declared ahead because build and build_object call each other; call depth follows the nesting of
// the tree.
void build(DocumentBuilder& builder, const boost::json::value& value);

void build_object(DocumentBuilder& builder, const boost::json::object& object) {
  builder.begin_object();
  for (const auto& member : object) {
    builder.string(member.key());
    build(builder, member.value());
  }
  builder.end_container();
}

void build(DocumentBuilder& builder, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: builder.null(); break;
    case boost::json::kind::bool_: builder.boolean(value.get_bool()); break;
    case boost::json::kind::int64: builder.integer(value.get_int64()); break;
    case boost::json::kind::uint64: builder.integer(value.get_uint64()); break;
    case boost::json::kind::double_: builder.number(value.get_double()); break;
    case boost::json::kind::string: builder.string(value.get_string()); break;
    case boost::json::kind::array:
      builder.begin_array();
      for (const auto& element : value.get_array()) build(builder, element);
      builder.end_container();
      break;
    case boost::json::kind::object: build_object(builder, value.get_object()); break;
  }
}

}  // namespace

double Node::as_double() const {
  const auto decimal = as_decimal();
  if (!decimal) return tape::load<double>(at_ + 1);
  // The decimal's own text, read back with correct rounding.
  const std::string text = (decimal->negative ? "-" : "") + std::to_string(decimal->significand) + 'e' +
                           std::to_string(decimal->exponent);
  // 12.5 is held as 125 and -1, giving the text 125e-1. The one-byte exponent keeps the number
  // well inside a double's range, and the sign in the text keeps a negative zero.
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<Node> Node::find(std::string_view key) const {
  std::optional<Node> found;
  // No early exit: a later match overwrites an earlier one, so with a:1 and then a:2 the result is
  // 2.
  for_each_member([&](std::string_view name, Node value) {
    if (name == key) found = value;
  });
  return found;
}

boost::json::value Node::to_value() const {
  switch (kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return as_bool();
    // A non-negative integer comes back as uint64 even if the source tree held it as int64.
    case Kind::unsigned_integer: return as_unsigned();
    case Kind::negative_integer: return as_negative();
    case Kind::number: return as_double();
    case Kind::string: return boost::json::string(as_string());
    case Kind::array: {
      boost::json::array array;
      for_each_element([&](Node element) { array.push_back(element.to_value()); });
      return array;
    }
    case Kind::object: {
      boost::json::object object;
      for_each_member([&](std::string_view key, Node value) { object[key] = value.to_value(); });
      return object;
    }
  }
  return nullptr;
}

Document Document::rooted_at(Node node) && {
  // Kept as an offset that root() adds to the tape's start, so node must point into this tape.
  root_ = static_cast<std::size_t>(node.at_ - tape_.data());
  return std::move(*this);
}

Document Document::from_value(const boost::json::value& value) {
  DocumentBuilder builder;
  build(builder, value);
  return std::move(builder).finish();
}

Document Document::from_object(const boost::json::object& object) {
  DocumentBuilder builder;
  build_object(builder, object);
  return std::move(builder).finish();
}

}  // namespace qw::json
