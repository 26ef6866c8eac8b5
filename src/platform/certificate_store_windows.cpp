#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <vector>

#include "platform/certificate_store.hpp"
#include "platform/scoped_handle_windows.hpp"

namespace qw::platform {
namespace {

void close_store(HCERTSTORE store) {
  if (store != nullptr) CertCloseStore(store, 0);
}

void free_certificate(PCCERT_CONTEXT certificate) {
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
}

using StoreHandle = ScopedHandle<HCERTSTORE, close_store>;
// Holds one certificate while it is examined; the enumeration releases its
// own reference when it moves on.
using HeldCertificate = ScopedHandle<PCCERT_CONTEXT, free_certificate>;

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
      const HeldCertificate held{CertDuplicateCertificateContext(walked)};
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

}  // namespace qw::platform
