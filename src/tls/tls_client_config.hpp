#pragma once
// TLS client configuration for https endpoints: the trust store gathered for
// the run, the verifier that offers extra intermediates, ALPN and versions.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "core/waiter_error.hpp"
#include "platform/environment.hpp"

namespace qw::tls {

struct TrustSources;

struct TlsClientConfig {
  // Owns the verifier installed in it.
  std::shared_ptr<boost::asio::ssl::context> context;
};

// Gathers the trust material (platform stores, SSL_CERT_FILE, SSL_CERT_DIR,
// then the required `ca_file`) and builds the client context: TLS 1.3 and
// 1.2, ALPN "http/1.1", no client certificate, no revocation lists.
[[nodiscard]] std::expected<TlsClientConfig, WaiterError> build_tls_client_config(
    const std::optional<std::string>& ca_file, const platform::Environment& environment);

// The same with the trust material taken from `sources`.
[[nodiscard]] std::expected<TlsClientConfig, WaiterError> build_tls_client_config(const std::optional<std::string>& ca_file,
                                                                    const TrustSources& sources);

// Prepares one TLS session for `connect_host` (an IP address without
// brackets, or a DNS name): server name indication for a DNS name (none for
// an IP address) and verification of the name or address against the server
// certificate's subject alternative names. Fails with
// "invalid TLS server name: invalid dns name".
[[nodiscard]] std::expected<void, WaiterError> prepare_tls_session(SSL* ssl, std::string_view connect_host);

}  // namespace qw::tls
