// The interpretation of a JSON-RPC response to the receive call; an outcome
// always has a document the writer can write.
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/writers.hpp"
#include "receive/receive_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = qw::json::read_document(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!response || !response->root().is_object()) return 0;
  const auto outcome = qw::receive::interpret_receive_response(std::move(*response));
  if (outcome) {
    std::string document;
    qw::json::append_document(document, outcome->document.root());
  }
  return 0;
}
