#include "tls/extra_intermediates_verifier.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "tls/name_key.hpp"
#include "tls/openssl_error.hpp"

namespace qw::tls {
namespace {

// The key of a name the library holds, read from the name's encoding.
std::optional<std::uint64_t> key_of(const X509_NAME* name) {
  const unsigned char* encoding = nullptr;
  std::size_t size = 0;
  if (X509_NAME_get0_der(name, &encoding, &size) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return name_key(std::string_view(reinterpret_cast<const char*>(encoding), size));
}

}  // namespace

std::expected<std::unique_ptr<ExtraIntermediatesVerifier>, ErrorChain> ExtraIntermediatesVerifier::create(
    std::vector<LazyCertificate> roots, const std::vector<std::string>& extra_intermediates) {
  std::unique_ptr<ExtraIntermediatesVerifier> verifier{new ExtraIntermediatesVerifier()};
  verifier->roots_ = X509_STORE_new();
  if (verifier->roots_ == nullptr) return std::unexpected(take_openssl_errors("cannot create certificate store"));
  verifier->root_candidates_ = std::move(roots);
  for (const auto& der : extra_intermediates) {
    if (auto intermediate = LazyCertificate::from_der(der)) {
      verifier->intermediate_candidates_.push_back(std::move(*intermediate));
    }
  }
  return verifier;
}

ExtraIntermediatesVerifier::~ExtraIntermediatesVerifier() { X509_STORE_free(roots_); }

// An anchor stands for its subject and key alone. Gathered only when usable
// for server authentication, it is marked trusted for exactly that, so the
// purpose check of a chain stops at it instead of reading its extended key
// usage (anyExtendedKeyUsage would fail there). The certificates below it
// are checked as ever.
bool ExtraIntermediatesVerifier::add_anchor(X509* certificate) {
  return X509_add1_trust_object(certificate, OBJ_nid2obj(NID_server_auth)) == 1 &&
         X509_STORE_add_cert(roots_, certificate) == 1;
}

bool ExtraIntermediatesVerifier::take_candidates_for(std::vector<const X509_NAME*> names) {
  bool stored = true;
  // `names` grows with the issuer of every certificate taken, so chains
  // through several local certificates are found too.
  for (std::size_t next = 0; next < names.size(); ++next) {
    const auto key = key_of(names[next]);
    for (auto* pool : {&root_candidates_, &intermediate_candidates_}) {
      for (auto& candidate : *pool) {
        if (candidate.parse_attempted() || !candidate.subject_is(names[next], key)) continue;
        X509* const certificate = candidate.certificate();
        if (certificate == nullptr) continue;
        if (pool == &root_candidates_) stored = stored && add_anchor(certificate);
        names.push_back(X509_get_issuer_name(certificate));
      }
    }
  }
  return stored;
}

void ExtraIntermediatesVerifier::install(SSL_CTX* context) {
  SSL_CTX_set1_cert_store(context, roots_);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, &ExtraIntermediatesVerifier::verify, this);
}

// Runs in place of the library's own chain verification. `verification`
// arrives set up with the context's trust anchors, the session's name checks
// and the certificates the server sent (its own first).
int ExtraIntermediatesVerifier::verify(X509_STORE_CTX* verification, void* verifier) {
  auto& self = *static_cast<ExtraIntermediatesVerifier*>(verifier);
  X509* const end_entity = X509_STORE_CTX_get0_cert(verification);
  STACK_OF(X509)* const presented = X509_STORE_CTX_get0_untrusted(verification);

  // A certificate the server sent may be issued by a local one, or be a
  // local anchor itself.
  std::vector<const X509_NAME*> names{X509_get_subject_name(end_entity), X509_get_issuer_name(end_entity)};
  for (int index = 0; index < sk_X509_num(presented); ++index) {
    X509* const certificate = sk_X509_value(presented, index);
    names.push_back(X509_get_subject_name(certificate));
    names.push_back(X509_get_issuer_name(certificate));
  }
  bool complete = self.take_candidates_for(std::move(names));

  STACK_OF(X509)* offered = sk_X509_new_null();
  complete = complete && offered != nullptr;
  for (int index = 0; complete && index < sk_X509_num(presented); ++index) {
    X509* const certificate = sk_X509_value(presented, index);
    if (certificate != end_entity) complete = sk_X509_push(offered, certificate) > 0;
  }
  for (auto& intermediate : self.intermediate_candidates_) {
    if (complete && intermediate.parse_attempted() && intermediate.certificate() != nullptr) {
      complete = sk_X509_push(offered, intermediate.certificate()) > 0;
    }
  }
  if (!complete) {
    sk_X509_free(offered);
    X509_STORE_CTX_set_error(verification, X509_V_ERR_OUT_OF_MEM);
    return 0;
  }

  X509_VERIFY_PARAM* const parameters = X509_STORE_CTX_get0_param(verification);
  X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set_trust(parameters, X509_TRUST_SSL_SERVER);
  // Every trust anchor counts as one, self-signed or not; revocation lists are
  // not consulted.
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_clear_flags(parameters, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);

  X509_STORE_CTX_set0_untrusted(verification, offered);
  const int verified = X509_verify_cert(verification);
  // The built chain holds its own references; the list itself is ours.
  X509_STORE_CTX_set0_untrusted(verification, presented);
  sk_X509_free(offered);
  return verified > 0 ? 1 : 0;
}

}  // namespace qw::tls
