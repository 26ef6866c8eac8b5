#pragma once
// A certificate held as DER with only its subject name read, and parsed by
// the TLS library on first use. Parsing a certificate (its public key above
// all) costs the library more than the rest of a run, and a chain needs one
// or two of the hundreds a system trusts.

#include <memory>
#include <optional>
#include <string>

#include <openssl/types.h>

namespace qw::tls {

class LazyCertificate {
 public:
  // nullopt when the DER cannot stand for a certificate: its outer structure
  // is not a certificate's, or the library cannot read its subject name.
  static std::optional<LazyCertificate> from_der(std::string der);

  const std::string& der() const { return der_; }
  const X509_NAME* subject() const { return subject_.get(); }
  // The parsed certificate, parsed on the first call; nullptr when the
  // library cannot parse it.
  X509* certificate();
  // Whether certificate() has been called, whatever its result.
  bool parse_attempted() const { return examined_; }

 private:
  struct Free {
    void operator()(X509* certificate) const;
    void operator()(X509_NAME* name) const;
  };

  LazyCertificate() = default;

  std::string der_;
  std::unique_ptr<X509_NAME, Free> subject_;
  std::unique_ptr<X509, Free> certificate_;
  bool examined_ = false;
};

}  // namespace qw::tls
