#pragma once
// Server certificate verification that also offers locally known
// intermediates: the chain is built from the certificates the server sent,
// followed by the extra intermediates, up to the trust anchors alone.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "base/error_chain.hpp"
#include "tls/lazy_certificate.hpp"

namespace qw::tls {

class ExtraIntermediatesVerifier {
 public:
  // `roots` become the only trust anchors. Certificates are parsed only when a
  // chain may pass through them; those the TLS library cannot parse are left
  // out. Fails with the library's error.
  [[nodiscard]] static std::expected<std::unique_ptr<ExtraIntermediatesVerifier>, ErrorChain> create(
      std::vector<LazyCertificate> roots, const std::vector<std::string>& extra_intermediates);

  ExtraIntermediatesVerifier(const ExtraIntermediatesVerifier&) = delete;
  ExtraIntermediatesVerifier& operator=(const ExtraIntermediatesVerifier&) = delete;
  ~ExtraIntermediatesVerifier();

  // Makes this the server certificate verification of `context` (its trust
  // anchors included). The verifier must outlive the context.
  void install(SSL_CTX* context);

 private:
  ExtraIntermediatesVerifier() = default;
  // Parses every local certificate whose subject is among `names`, and then
  // among their issuers, and so on; anchors found become known to the store.
  bool take_candidates_for(std::vector<const X509_NAME*> names);
  // Makes `certificate` a trust anchor for server authentication.
  bool add_anchor(X509* certificate);
  static int verify(X509_STORE_CTX* verification, void* verifier);

  X509_STORE* roots_ = nullptr;
  std::vector<LazyCertificate> root_candidates_;
  std::vector<LazyCertificate> intermediate_candidates_;
};

}  // namespace qw::tls
