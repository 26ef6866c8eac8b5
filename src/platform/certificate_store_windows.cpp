#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <vector>

#include "platform/certificate_store.hpp"

namespace qw::platform {
namespace {

class StoreHandle {
 public:
  explicit StoreHandle(HCERTSTORE store) : store_(store) {}
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;
  ~StoreHandle() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

// Holds one certificate while it is examined; the enumeration releases its
// own reference when it moves on.
class HeldCertificate {
 public:
  explicit HeldCertificate(PCCERT_CONTEXT walked) : context_(CertDuplicateCertificateContext(walked)) {}
  HeldCertificate(const HeldCertificate&) = delete;
  HeldCertificate& operator=(const HeldCertificate&) = delete;
  ~HeldCertificate() {
    if (context_ != nullptr) CertFreeCertificateContext(context_);
  }
  PCCERT_CONTEXT get() const { return context_; }

 private:
  PCCERT_CONTEXT context_;
};

// The enhanced key usage the store grants the certificate. A result without
// identifiers means "all uses" only when the last error says so; with last
// error 0 it means "no use at all".
CertificateUsage read_usage(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) || size < sizeof(CERT_ENHKEY_USAGE)) {
    return {};
  }
  std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
  // A stale CRYPT_E_NOT_FOUND from an earlier call must not read as "all uses".
  SetLastError(0);
  if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) return {};
  if (usage->cUsageIdentifier == 0) {
    if (GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) {
      return {CertificateUsage::Kind::all_uses, {}};
    }
    return {};
  }
  CertificateUsage result{CertificateUsage::Kind::purposes, {}};
  for (DWORD index = 0; index < usage->cUsageIdentifier; ++index) {
    result.purpose_oids.emplace_back(usage->rgpszUsageIdentifier[index]);
  }
  return result;
}

class SystemStores final : public CertificateStores {
 public:
  std::optional<std::vector<StoredCertificate>> read_store(std::string_view name,
                                                           StoreLocation location) const override {
    // Store names are ASCII.
    const std::wstring wide_name(name.begin(), name.end());
    const DWORD location_flag = location == StoreLocation::current_user ? CERT_SYSTEM_STORE_CURRENT_USER
                                                                        : CERT_SYSTEM_STORE_LOCAL_MACHINE;
    const StoreHandle store{
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location_flag, wide_name.c_str())};
    if (store.get() == nullptr) return std::nullopt;

    std::vector<StoredCertificate> certificates;
    PCCERT_CONTEXT walked = nullptr;
    while ((walked = CertEnumCertificatesInStore(store.get(), walked)) != nullptr) {
      const HeldCertificate held{walked};
      if (held.get() == nullptr) continue;
      const auto* encoded = reinterpret_cast<const char*>(held.get()->pbCertEncoded);
      certificates.push_back(
          {std::string(encoded, held.get()->cbCertEncoded), read_usage(held.get())});
    }
    return certificates;
  }
};

}  // namespace

const CertificateStores& system_certificate_stores() {
  static const SystemStores stores;
  return stores;
}

std::filesystem::path default_certificate_bundle_file() {
  return LR"(C:\Program Files\Common Files\SSL\cert.pem)";
}

std::filesystem::path default_certificate_bundle_directory() {
  return LR"(C:\Program Files\Common Files\SSL\certs)";
}

}  // namespace qw::platform
