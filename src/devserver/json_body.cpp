/*
 * Only std::bad_alloc is turned into nullopt here; any other exception from json::read reaches the
 * caller.
 */
#include "devserver/json_body.hpp"

#include <new>

#include "json/json.hpp"

namespace qw::devserver {

std::optional<boost::json::value> parse_json_body(std::string_view body) {
  try {
    return json::read(body);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace qw::devserver
