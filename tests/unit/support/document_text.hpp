#pragma once
// Document texts as strings, for comparing what the writer makes.

#include <string>

#include <boost/json/value.hpp>

#include "json/document.hpp"
#include "json/writers.hpp"

namespace qw::json {

inline std::string document_text(Node value) {
  std::string out;
  append_document(out, value);
  return out;
}

inline std::string document_text(const boost::json::value& value) {
  std::string out;
  append_document(out, value);
  return out;
}

// The text the document writer gives a double.
inline void append_number(std::string& out, double number) { append_document(out, boost::json::value(number)); }

}  // namespace qw::json
