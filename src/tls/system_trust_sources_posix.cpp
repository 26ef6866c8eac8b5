#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include <openssl/x509.h>

#include "tls/pem_reader.hpp"
#include "tls/trust_store.hpp"

namespace qw::tls {
namespace {

using platform::CertificateUsage;
using platform::StoredCertificate;

// Every CERTIFICATE section of the bundle, decoded but not parsed, so that the
// caller sees exactly the bytes the file holds. The bundle is best effort:
// damaged sections are skipped, as in every other bundle the program reads.
// It is read through one buffer: fresh memory to hold a bundle of a few
// hundred KiB whole costs a short run more than decoding it.
std::optional<std::vector<StoredCertificate>> read_bundle(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::nullopt;
  PemReader reader;
  std::string buffer(65536, '\0');
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    reader.feed(std::string_view(buffer.data(), got));
    if (got < buffer.size()) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  std::vector<StoredCertificate> certificates;
  for (auto& item : reader.finish()) {
    if (auto* der = std::get_if<std::string>(&item)) {
      certificates.push_back({std::move(*der), {CertificateUsage::Kind::all_uses, {}}});
    }
  }
  return certificates;
}

// The operating system's trust bundle, the one the TLS library was built to
// read, stands in for the local machine's "ROOT" store (every certificate
// valid for all uses); no other store exists.
class TrustBundleStores final : public platform::CertificateStores {
 public:
  std::optional<std::vector<StoredCertificate>> read_store(std::string_view name,
                                                           platform::StoreLocation location) const override {
    if (name != "ROOT" || location != platform::StoreLocation::local_machine) return std::nullopt;
    return read_bundle(X509_get_default_cert_file());
  }
};

}  // namespace

// The default bundle file and directory are those of an OpenSSL built from its
// own sources with no prefix given, which are usually absent, just as the
// Windows ones are. The system's bundle is already read as the "ROOT" store;
// its directory and links hold the same certificates again, under hundreds of
// names.
TrustSources system_trust_sources(const platform::Environment& environment) {
  static const TrustBundleStores stores;
  return {stores, environment, "/usr/local/ssl/cert.pem", "/usr/local/ssl/certs"};
}

}  // namespace qw::tls
