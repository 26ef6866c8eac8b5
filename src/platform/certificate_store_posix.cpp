#include <memory>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/certificate_store.hpp"

namespace qw::platform {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Every CERTIFICATE section of the bundle, decoded but not parsed, so that the
// caller sees exactly the bytes the file holds. Reading stops at the first
// damaged section: the bundle is best effort.
std::optional<std::vector<StoredCertificate>> read_bundle(const char* path) {
  const std::unique_ptr<BIO, BioFree> bio{BIO_new_file(path, "rb")};
  if (!bio) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<StoredCertificate> certificates;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    if (std::string_view(name) == PEM_STRING_X509) {
      certificates.push_back(
          {std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)),
           {CertificateUsage::Kind::all_uses, {}}});
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The end of the file is reported as an error too; none of it concerns the caller.
  ERR_clear_error();
  return certificates;
}

class TrustBundleStores final : public CertificateStores {
 public:
  std::optional<std::vector<StoredCertificate>> read_store(std::string_view name,
                                                           StoreLocation location) const override {
    if (name != "ROOT" || location != StoreLocation::local_machine) return std::nullopt;
    return read_bundle(X509_get_default_cert_file());
  }
};

}  // namespace

const CertificateStores& system_certificate_stores() {
  static const TrustBundleStores stores;
  return stores;
}

// The locations of an OpenSSL built from its own sources with no prefix given,
// which are usually absent, just as the Windows ones are. The system's bundle
// is already read as the "ROOT" store; its directory and links hold the same
// certificates again, under hundreds of names.
std::filesystem::path default_certificate_bundle_file() { return "/usr/local/ssl/cert.pem"; }

std::filesystem::path default_certificate_bundle_directory() { return "/usr/local/ssl/certs"; }

}  // namespace qw::platform
