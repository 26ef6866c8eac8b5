// The event-stream decoder: fed piece by piece it reaches the outcome of
// being fed the whole stream at once.
#include <cstdlib>
#include <string>

#include "json/writers.hpp"
#include "support/document_text.hpp"
#include "pieces.hpp"
#include "http/sse_decoder.hpp"

namespace {

// "waiting", "response <document>" or "failure <code> <message>".
std::string outcome_text(const qw::http::SseProgress& progress) {
  if (!progress) {
    return "failure " + std::string(progress.error().code()) + " " + std::string(progress.error().message());
  }
  if (!*progress) return "waiting";
  return "response " + qw::json::document_text((**progress).root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = qw::fuzz::split_input(data, size);
  const std::string whole = outcome_text(qw::http::SseDecoder().feed(input.text));

  qw::http::SseDecoder decoder;
  std::string pieced = "waiting";
  for (const auto piece : input.pieces) {
    pieced = outcome_text(decoder.feed(piece));
    if (pieced != "waiting") break;
  }
  if (pieced != whole) std::abort();
  return 0;
}
