#pragma once
// JSON values and the strict reader. Values are Boost.JSON's DOM; objects are
// looked up by key and written with their members in ascending byte order of
// the keys, whatever order they were built or read in.

#include <memory>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace qw::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Reads exactly one JSON value (whitespace allowed around it) from UTF-8
// bytes. Strict: no comments, no trailing commas, invalid UTF-8 and lone
// surrogate escapes rejected, nesting deeper than 128 levels rejected, a
// number beyond the double range rejected. Integers that fit u64 (or i64 when
// negative) stay exact; every other number becomes the nearest double. A
// repeated key replaces the earlier value. nullopt on any failure.
// The value's memory lives in an arena owned by the value itself.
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
  // Ends the text: the value, or nullopt when it was not exactly one value.
  std::optional<value> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qw::json
