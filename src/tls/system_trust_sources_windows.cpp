#include "tls/trust_store.hpp"

namespace qw::tls {

// The crypt32 system stores, and the bundle file and directory of an OpenSSL
// installed under "C:\Program Files\Common Files\SSL".
TrustSources system_trust_sources(const platform::Environment& environment) {
  return {platform::system_certificate_stores(), environment, LR"(C:\Program Files\Common Files\SSL\cert.pem)",
          LR"(C:\Program Files\Common Files\SSL\certs)"};
}

}  // namespace qw::tls
