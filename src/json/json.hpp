#pragma once
// The strict JSON reader. What it reads becomes a compact Document; small
// values the program builds or takes apart itself are Boost.JSON's DOM.
// Objects are written with their members in ascending byte order of the
// keys, whatever order they were built or read in.

#include <memory>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "json/document.hpp"

namespace qw::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Reads exactly one JSON value (whitespace allowed around it) from UTF-8
// bytes. Strict: no comments, no trailing commas, invalid UTF-8 and lone
// surrogate escapes rejected, nesting deeper than 128 levels rejected, a
// number beyond the double range rejected. Integers that fit u64 (or i64 when
// negative) stay exact; every other number becomes the nearest double. A
// repeated key counts as its last member. nullopt on any failure.
std::optional<Document> read_document(std::string_view text);

// The same, as a Boost.JSON value (a repeated key keeps its last value).
std::optional<value> read(std::string_view text);

// The same reader fed piece by piece, so a document can be parsed while it
// arrives without first being gathered in one buffer.
class StreamReader {
 public:
  StreamReader();
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Feeds the next piece; false once the text can no longer be valid JSON.
  bool write(std::string_view piece);
  // Whether the text can no longer be valid JSON.
  bool failed() const;
  // Until the text fails, every byte fed is well-formed UTF-8 (texts are
  // checked as they are read, and JSON has no other place for bytes beyond
  // ASCII), except those of an escape or a character that the last piece
  // ended inside: these, at most 16 bytes, not yet checked; empty when
  // there are none or the text failed.
  std::string_view unchecked_text() const;
  // Ends the text: the document, or nullopt when it was not exactly one
  // value. Throws std::bad_alloc, as write() does, when memory runs out.
  std::optional<Document> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qw::json
