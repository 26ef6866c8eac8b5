#pragma once
// A small DER walk over one X.509 certificate: just enough to tell whether it
// is self-issued and whether its extended key usage allows server
// authentication. Signatures, dates, keys and constraints are the verifier's.

#include <optional>
#include <string_view>

namespace qw::tls {

struct CertificateInspection {
  // The issuer name's encoding equals the subject name's, tag and length included.
  bool self_issued = false;
  // No extended key usage extension, or every such extension lists
  // id-kp-serverAuth or anyExtendedKeyUsage.
  bool usable_for_server_auth = false;
  // The subject name's encoding, tag and length included: a view into the
  // inspected certificate.
  std::string_view subject;

  bool accepted() const { return usable_for_server_auth; }
};

// nullopt when the encoding is malformed.
std::optional<CertificateInspection> inspect_certificate(std::string_view der);

}  // namespace qw::tls
