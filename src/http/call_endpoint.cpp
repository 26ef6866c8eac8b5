#include "http/call_endpoint.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "base/return_if_error.hpp"
#include "core/redact.hpp"
#include "http/error_code_chain.hpp"
#include "http/exchange.hpp"
#include "http/read_ahead_socket.hpp"
#include "platform/socket_keepalive.hpp"
#include "tls/tls_client_config.hpp"

namespace qw::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using tls::build_tls_client_config;
using tls::prepare_tls_session;
using tls::TlsClientConfig;

using CallResult = std::expected<json::Document, WaiterError>;

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

WaiterError tcp_failure(const ErrorChain& error) { return transport_error("TCP connection failed", error); }

// The addresses to try: an address literal stands for itself; a name is
// looked up by the system resolver, which Asio runs on a thread of its own.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, WaiterError>> candidate_addresses(
    const std::string& host, std::uint16_t port) {
  boost::system::error_code not_literal;
  if (const auto address = asio::ip::make_address(host, not_literal); !not_literal) {
    co_return std::vector{tcp::endpoint{address, port}};
  }
  tcp::resolver resolver{co_await asio::this_coro::executor};
  auto [error, found] =
      co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service, kAwaitTuple);
  if (error) co_return std::unexpected(tcp_failure(error_code_chain(error)));
  std::vector<tcp::endpoint> addresses;
  for (const auto& entry : found) addresses.push_back(entry.endpoint());
  co_return addresses;
}

// Tries the candidates in order and keeps the first connection that is
// accepted; when none is, the last attempt's error is the one reported.
asio::awaitable<std::expected<tcp::socket, WaiterError>> connect_tcp(const Endpoint& endpoint) {
  auto candidates = co_await candidate_addresses(endpoint.connect_host(), endpoint.effective_port());
  QW_CO_RETURN_IF_ERROR(candidates);
  if (candidates->empty()) co_return std::unexpected(tcp_failure({"could not resolve to any address", {}}));

  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code last_error;
  for (const auto& candidate : *candidates) {
    tcp::socket socket{executor};
    auto [error] = co_await socket.async_connect(candidate, kAwaitTuple);
    if (!error) {
      // Best effort: a system that refuses the options still carries the
      // exchange, only without the protection against a silently dead path.
      (void)platform::enable_keepalive(socket.native_handle());
      co_return socket;
    }
    last_error = error;
    if (error == asio::error::operation_aborted) break;  // the call is being abandoned
  }
  co_return std::unexpected(tcp_failure(error_code_chain(last_error)));
}

// OpenSSL reports a rejected certificate only as "certificate verify failed";
// the verification result says why.
ErrorChain handshake_error_chain(const boost::system::error_code& error, const SSL* session) {
  auto chain = error_code_chain(error);
  if (const auto verdict = SSL_get_verify_result(session); verdict != X509_V_OK) {
    chain.causes.emplace_back(X509_verify_cert_error_string(verdict));
  }
  return chain;
}

asio::awaitable<CallResult> exchange_over_tls(tcp::socket socket, const TlsClientConfig& config,
                                              const Endpoint& endpoint, const HttpRequest& request) {
  asio::ssl::stream<ReadAheadSocket> stream{std::move(socket), *config.context};
  auto prepared = prepare_tls_session(stream.native_handle(), endpoint.connect_host());
  QW_CO_RETURN_IF_ERROR(prepared);
  if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, kAwaitTuple); error) {
    co_return std::unexpected(
        transport_error("TLS handshake failed", handshake_error_chain(error, stream.native_handle())));
  }
  co_return co_await exchange(stream, request);
}

asio::awaitable<CallResult> connect_and_exchange(const Endpoint& endpoint, const std::optional<std::string>& ca_file,
                                                 const HttpRequest& request,
                                                 const platform::Environment& environment) {
  if (endpoint.host.empty()) {
    co_return std::unexpected(WaiterError::make(FailureCode::protocol_failed, "invalid MCP endpoint"));
  }
  const bool https = endpoint.scheme == "https";
  if (!endpoint.port && !https && endpoint.scheme != "http") {
    co_return std::unexpected(WaiterError::make(FailureCode::protocol_failed, "invalid MCP port"));
  }

  // Trust material is gathered before any network activity, and only for https.
  std::optional<TlsClientConfig> tls;
  if (https) {
    auto config = build_tls_client_config(ca_file, environment);
    QW_CO_RETURN_IF_ERROR(config);
    tls = std::move(*config);
  }

  auto socket = co_await connect_tcp(endpoint);
  QW_CO_RETURN_IF_ERROR(socket);
  // Whatever happens below, the socket is closed when the call returns,
  // without a TLS close notification or waiting for the server.
  if (tls) co_return co_await exchange_over_tls(std::move(*socket), *tls, endpoint, request);
  co_return co_await exchange(*socket, request);
}

}  // namespace

asio::awaitable<CallResult> call_endpoint(const Endpoint& endpoint, const std::optional<std::string>& ca_file,
                                          const HttpRequest& request, const platform::Environment& environment) {
  auto result = co_await connect_and_exchange(endpoint, ca_file, request, environment);
  if (!result) co_return std::unexpected(redact(std::move(result.error()), endpoint.sensitive_values));
  co_return result;
}

}  // namespace qw::http
