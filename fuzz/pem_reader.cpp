// The PEM reader, and the inspection of every certificate it yields.
#include <string>
#include <string_view>
#include <variant>

#include "tls/certificate_inspection.hpp"
#include "text/pem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& item :
       qw::text::read_pem_certificates(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (const auto* der = std::get_if<std::string>(&item)) (void)qw::tls::inspect_certificate(*der);
  }
  return 0;
}
