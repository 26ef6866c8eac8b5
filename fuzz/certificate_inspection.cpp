// The inspection of DER certificates (names, key usage, extended key usage).
#include <string_view>

#include "tls/certificate_inspection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qw::tls::inspect_certificate(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
