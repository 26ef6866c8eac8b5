#include "http/json_rpc_response.hpp"

namespace qw::http {
namespace {

bool is_request_id(const boost::json::value& id) {
  if (id.is_int64()) return id.get_int64() == kRequestId;
  if (id.is_uint64()) return id.get_uint64() == static_cast<std::uint64_t>(kRequestId);
  return false;
}

}  // namespace

bool is_matching_response(const boost::json::value& value) {
  const auto* object = value.if_object();
  if (object == nullptr) return false;
  const auto* id = object->if_contains("id");
  if (id == nullptr || !is_request_id(*id)) return false;
  return object->contains("result") || object->contains("error");
}

}  // namespace qw::http
