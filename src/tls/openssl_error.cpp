// The per-library loaders below are the library's only public way to load
// its texts after a start without them; they are marked deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "tls/openssl_error.hpp"

#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qw::tls {

void load_openssl_error_texts() {
  static const bool loaded = [] {
    // The libraries a TLS client's failures come from; the texts of a few
    // rarer ones (providers, decoders) have no public loader.
    for (int (*const load)() : {ERR_load_ERR_strings, ERR_load_SSL_strings, ERR_load_X509_strings,
                                ERR_load_X509V3_strings, ERR_load_ASN1_strings, ERR_load_EVP_strings,
                                ERR_load_EC_strings, ERR_load_RSA_strings, ERR_load_BN_strings, ERR_load_BIO_strings,
                                ERR_load_BUF_strings, ERR_load_OBJ_strings, ERR_load_PEM_strings,
                                ERR_load_CRYPTO_strings, ERR_load_RAND_strings, ERR_load_KDF_strings}) {
      load();
    }
    return true;
  }();
  (void)loaded;
}

ErrorChain take_openssl_errors(std::string_view fallback) {
  load_openssl_error_texts();
  std::vector<std::string> texts;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    texts.emplace_back(buffer);
  }
  if (texts.empty()) return {std::string(fallback), {}};
  ErrorChain chain{texts.back(), {}};
  texts.pop_back();
  chain.causes.assign(texts.rbegin(), texts.rend());
  return chain;
}

}  // namespace qw::tls
