#pragma once
// The trust material of one run: trust anchors and extra intermediate
// certificates from the system stores, the conventional bundle file and
// directories, and the configured CA bundle.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/waiter_error.hpp"
#include "platform/certificate_store.hpp"
#include "platform/environment.hpp"
#include "tls/lazy_certificate.hpp"

namespace qw::tls {

struct TrustStore {
  // Trust anchors, in the order added.
  std::vector<LazyCertificate> roots;
  // DER certificates that are not self-issued, in the order found.
  std::vector<std::string> extra_intermediates;
  // The DER encoding of every certificate already taken from any source.
  std::unordered_set<std::string> seen;
  // The content of every best-effort bundle file already read.
  std::unordered_set<std::string> bundles_taken;
};

// Where the trust material comes from.
struct TrustSources {
  const platform::CertificateStores& stores;
  const platform::Environment& environment;
  std::filesystem::path default_bundle_file;
  std::filesystem::path default_bundle_directory;
};

// This system's stores and default bundle locations, with `environment`.
TrustSources system_trust_sources(const platform::Environment& environment);

// Reads one PEM bundle into `store`. Only a required bundle (the configured
// CA file) reports failures, and it must hold at least one usable certificate.
[[nodiscard]] std::expected<void, WaiterError> load_ca_bundle(const std::filesystem::path& path, bool required,
                                                TrustStore& store);

// Gathers, in order: the "ROOT" and "CA" stores (current user, then local
// machine), SSL_CERT_FILE or the default bundle file, SSL_CERT_DIR or the
// default directory, then `ca_file`. Fails when no trust anchor was found.
[[nodiscard]] std::expected<TrustStore, WaiterError> gather_trust_store(const std::optional<std::string>& ca_file,
                                                          const TrustSources& sources);

}  // namespace qw::tls
