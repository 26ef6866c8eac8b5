#pragma once
// The two JSON writers: the document writer (pure ASCII, for what the program
// prints) and the request writer (raw UTF-8, for what it sends).

#include <functional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "json/document.hpp"

namespace qw::json {

// Takes each piece of a document's text as soon as it is written (pieces of
// a few dozen KiB), so that large documents are written out while they are
// produced instead of being held whole; the last piece is left in the
// caller's text.
using Spill = std::function<void(std::string_view text)>;

// Compact document text: members in ascending byte order of their keys (a
// repeated key once, with its last value), texts escaped to pure ASCII
// (\uXXXX, surrogate pairs above U+FFFF). Numbers: an integer as its
// decimal text; a double in the shortest form that reads back to the same
// value, ".0" kept on integral values (100.0), an exponent with a
// lower-case "e" and no "+" for large and small magnitudes (1e30, 1.5e-7).
void append_document(std::string& out, Node value, const Spill* spill = nullptr);
// The same for the program's own values.
void append_document(std::string& out, const boost::json::value& value, const Spill* spill = nullptr);
void append_document(std::string& out, const boost::json::object& object, const Spill* spill = nullptr);

// Compact request text: members sorted as above, texts escaped by the common
// rules only (quote, backslash, control characters), everything else raw UTF-8.
void append_request_value(std::string& out, const boost::json::value& value);
void append_request_string(std::string& out, std::string_view utf8);

}  // namespace qw::json
