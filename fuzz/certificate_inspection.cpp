// The inspection of DER certificates (names, key usage, extended key usage),
// and the key of the subject name it finds.
#include <string_view>

#include "tls/certificate_inspection.hpp"
#include "tls/name_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto inspection =
      qw::tls::inspect_certificate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (inspection) (void)qw::tls::name_key(inspection->subject);
  return 0;
}
