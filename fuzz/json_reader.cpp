// The JSON reader: fed piece by piece it reaches the outcome of one read of
// the whole text, the document writer's text of a value reads back to the
// same value, and the value's Boost.JSON form writes the same text.
#include <cstdlib>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"
#include "pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = qw::fuzz::split_input(data, size);
  const auto whole = qw::json::read_document(input.text);

  qw::json::StreamReader reader;
  bool fed = true;
  for (const auto piece : input.pieces) fed = fed && reader.write(piece);
  const auto pieced = fed ? reader.finish() : std::nullopt;
  if (whole.has_value() != pieced.has_value()) std::abort();
  if (!whole) return 0;

  const std::string document = qw::json::document_text(whole->root());
  if (qw::json::document_text(pieced->root()) != document) std::abort();
  const auto value = whole->root().to_value();
  if (qw::json::document_text(value) != document) std::abort();
  const auto again = qw::json::read_document(document);
  if (!again || again->root().to_value() != value || qw::json::document_text(again->root()) != document) {
    std::abort();
  }
  return 0;
}
