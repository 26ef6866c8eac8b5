// The PEM reader, checked to yield the same items whether the text comes
// whole or in pieces, and the inspection of every certificate it yields.
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "pieces.hpp"
#include "tls/certificate_inspection.hpp"
#include "tls/pem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = qw::fuzz::split_input(data, size);
  const auto whole = qw::tls::read_pem_certificates(input.text);
  qw::tls::PemReader reader;
  for (const auto piece : input.pieces) reader.feed(piece);
  if (reader.finish() != whole) std::abort();
  for (const auto& item : whole) {
    if (const auto* der = std::get_if<std::string>(&item)) (void)qw::tls::inspect_certificate(*der);
  }
  return 0;
}
