/*
 * Picks out the awaited reply by kind, id and member presence alone.
 */
#include "http/json_rpc_response.hpp"

namespace qw::http {
namespace {

bool is_request_id(json::Node id) {
  // A negative id would wrap to a huge value in the cast.
  static_assert(kRequestId >= 0);
  return id.kind() == json::Kind::unsigned_integer && id.as_unsigned() == static_cast<std::uint64_t>(kRequestId);
}

}  // namespace

bool is_matching_response(json::Node value) {
  if (!value.is_object()) return false;
  const auto id = value.find("id");
  if (!id || !is_request_id(*id)) return false;
  // A server's own request with id 2 has neither, so fails here.
  return value.find("result") || value.find("error");
}

}  // namespace qw::http
