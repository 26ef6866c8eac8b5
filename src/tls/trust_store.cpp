#include "tls/trust_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "base/return_if_error.hpp"
#include "platform/file.hpp"
#include "platform/path_list.hpp"
#include "tls/certificate_inspection.hpp"
#include "tls/pem_reader.hpp"

namespace qw::tls {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kServerAuthOid = "1.3.6.1.5.5.7.3.1";
constexpr std::string_view kAnyExtendedKeyUsageOid = "2.5.29.37.0";

// The system stores in the order they are consulted; "ROOT" certificates are
// always trust anchors.
constexpr std::array<std::string_view, 2> kStoreNames{"ROOT", "CA"};
constexpr std::array<platform::StoreLocation, 2> kStoreLocations{platform::StoreLocation::current_user,
                                                                 platform::StoreLocation::local_machine};

std::string shown_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Takes an accepted certificate unless an earlier source already did.
void take_certificate(TrustStore& store, std::string der, bool as_root) {
  if (!store.seen.insert(der).second) return;
  if (!as_root) {
    store.extra_intermediates.push_back(std::move(der));
  } else if (auto anchor = LazyCertificate::from_der(std::move(der))) {
    store.roots.push_back(std::move(*anchor));
  }  // else it cannot be made into a trust anchor: dropped
}

bool store_allows_server_auth(const platform::CertificateUsage& usage) {
  switch (usage.kind) {
    case platform::CertificateUsage::Kind::all_uses:
      return true;
    case platform::CertificateUsage::Kind::purposes:
      return std::ranges::any_of(usage.purpose_oids, [](const std::string& oid) {
        return oid == kServerAuthOid || oid == kAnyExtendedKeyUsageOid;
      });
    case platform::CertificateUsage::Kind::unavailable:
      return false;
  }
  return false;
}

void take_from_system_stores(const platform::CertificateStores& stores, TrustStore& store) {
  for (const std::string_view name : kStoreNames) {
    for (const platform::StoreLocation location : kStoreLocations) {
      auto certificates = stores.read_store(name, location);
      if (!certificates) continue;
      for (auto& certificate : *certificates) {
        if (!store_allows_server_auth(certificate.usage)) continue;
        const auto inspection = inspect_certificate(certificate.der);
        if (!inspection || !inspection->accepted()) continue;
        take_certificate(store, std::move(certificate.der), name == "ROOT" || inspection->self_issued);
      }
    }
  }
}

// An environment value as a path. On Windows the value is WTF-8, and a lone
// surrogate cannot become a path the file functions accept.
std::optional<fs::path> path_from_environment_bytes(std::string_view bytes) {
#ifdef _WIN32
  try {
    return platform::path_from_utf8(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  return fs::path(std::string(bytes));
#endif
}

bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// SSL_CERT_FILE when set (valid Unicode required), otherwise the default file.
std::expected<void, WaiterError> load_bundle_file(const TrustSources& sources, TrustStore& store) {
  const auto value = sources.environment.get("SSL_CERT_FILE");
  if (value && !value->valid_unicode) {
    return std::unexpected(WaiterError::make(FailureCode::config_failed, "SSL_CERT_FILE is not valid Unicode"));
  }
  const fs::path file = value && !value->bytes.empty() ? platform::path_from_utf8(value->bytes)
                                                       : sources.default_bundle_file;
  if (names_regular_file(file)) (void)load_ca_bundle(file, false, store);
  return {};
}

// Every regular file of the directory, in byte order of the names.
void load_bundle_directory(const fs::path& directory, TrustStore& store) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return;
  std::vector<fs::path> files;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code status_error;
    if (entries->is_regular_file(status_error)) files.push_back(entries->path());
  }
  std::ranges::sort(files);
  for (const auto& file : files) (void)load_ca_bundle(file, false, store);
}

void load_bundle_directories(const TrustSources& sources, TrustStore& store) {
  const auto value = sources.environment.get("SSL_CERT_DIR");
  if (!value || value->bytes.empty()) {
    load_bundle_directory(sources.default_bundle_directory, store);
    return;
  }
  for (const auto& part : platform::split_path_list(value->bytes, platform::native_path_list_style())) {
    if (const auto directory = path_from_environment_bytes(part)) load_bundle_directory(*directory, store);
  }
}

}  // namespace

std::expected<void, WaiterError> load_ca_bundle(const fs::path& path, bool required, TrustStore& store) {
  auto content = platform::read_whole_file(path);
  if (!content) {
    if (!required) return {};
    return std::unexpected(transport_error("cannot read CA bundle " + shown_path(path), content.error()));
  }
  // The default locations hold the same files under several names (a bundle
  // and its links, each certificate file and its hash link). For a
  // best-effort source, content already taken in adds nothing.
  if (!required && store.bundles_taken.contains(*content)) return {};
  bool found = false;
  for (auto& item : read_pem_certificates(*content)) {
    if (const auto* defect = std::get_if<PemDefect>(&item)) {
      if (!required) continue;
      return std::unexpected(
          transport_error("invalid PEM certificate in " + shown_path(path), ErrorChain{defect->description, {}}));
    }
    auto& der = std::get<std::string>(item);
    const auto inspection = inspect_certificate(der);
    if (!inspection) {
      if (!required) continue;
      return std::unexpected(
          WaiterError::make(FailureCode::transport_failed, "invalid X.509 certificate in " + shown_path(path)));
    }
    if (!inspection->accepted()) continue;
    found = true;
    take_certificate(store, std::move(der), inspection->self_issued);
  }
  if (!required) store.bundles_taken.insert(std::move(*content));
  if (required && !found) {
    return std::unexpected(
        WaiterError::make(FailureCode::transport_failed, "no valid CA certificates found in " + shown_path(path)));
  }
  return {};
}

std::expected<TrustStore, WaiterError> gather_trust_store(const std::optional<std::string>& ca_file,
                                                          const TrustSources& sources) {
  TrustStore store;
  take_from_system_stores(sources.stores, store);
  auto from_file = load_bundle_file(sources, store);
  QW_RETURN_IF_ERROR(from_file);
  load_bundle_directories(sources, store);
  if (ca_file) {
    auto from_ca_file = load_ca_bundle(platform::path_from_utf8(*ca_file), true, store);
    QW_RETURN_IF_ERROR(from_ca_file);
  }
  // A root whose subject the library cannot decode is no anchor. Subjects
  // are decoded only when needed, and the first root nearly always serves.
  if (std::ranges::none_of(store.roots, [](LazyCertificate& root) { return root.subject() != nullptr; })) {
    return std::unexpected(WaiterError::make(FailureCode::transport_failed,
                                             "TLS trust store failed: no trusted root certificates available"));
  }
  return store;
}

}  // namespace qw::tls
