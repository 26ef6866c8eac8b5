/*
 * Uses the error-code form of the Boost.JSON parser, so malformed or too deeply nested text yields
 * nullopt instead of an exception.
 */
#include "devserver/json_body.hpp"

#include <boost/json/parse.hpp>

namespace qw::devserver {

std::optional<boost::json::value> parse_json_body(std::string_view body) {
  boost::json::parse_options options;
  options.max_depth = 128;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(body, error, {}, options);
  if (error) return std::nullopt;
  return value;
}

}  // namespace qw::devserver
