#pragma once
// TLS client configuration for https endpoints: the trust store gathered for
// the run, the verifier that offers extra intermediates, ALPN and versions.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "app/waiter_error.hpp"
#include "platform/environment.hpp"

namespace qw::transport {

struct TlsClientConfig {
  std::shared_ptr<boost::asio::ssl::context> context;
};

// Gathers the trust material (platform stores, SSL_CERT_FILE, SSL_CERT_DIR,
// then the required `ca_file`) and builds the client context.
std::expected<TlsClientConfig, WaiterError> build_tls_client_config(
    const std::optional<std::string>& ca_file, const platform::Environment& environment);

// Prepares one TLS session for `connect_host`: server name indication for a
// DNS name (none for an IP address) and verification of the name or address.
// Fails with "invalid TLS server name: invalid dns name".
std::expected<void, WaiterError> prepare_tls_session(SSL* ssl, std::string_view connect_host);

}  // namespace qw::transport
