#include "tls/tls_client_config.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/ip/address.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/return_if_error.hpp"
#include "text/ascii.hpp"
#include "tls/extra_intermediates_verifier.hpp"
#include "tls/openssl_error.hpp"
#include "tls/trust_store.hpp"

namespace qw::tls {
namespace {

// Length-prefixed protocol list.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// The context and the verifier it calls back into, destroyed together
// (the context first).
struct ContextWithVerifier {
  std::unique_ptr<ExtraIntermediatesVerifier> verifier;
  boost::asio::ssl::context context;
};

WaiterError configuration_error(std::string_view fallback) {
  return transport_error("TLS configuration failed", take_openssl_errors(fallback));
}

std::expected<std::unique_ptr<SSL_CTX, SslContextFree>, WaiterError> new_client_context(
    ExtraIntermediatesVerifier& verifier) {
  std::unique_ptr<SSL_CTX, SslContextFree> context{SSL_CTX_new(TLS_client_method())};
  if (!context) return std::unexpected(configuration_error("cannot create TLS context"));
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(configuration_error("cannot select TLS 1.3 and 1.2"));
  }
  verifier.install(context.get());
  // Unlike the rest of the library, this one returns 0 on success.
  if (SSL_CTX_set_alpn_protos(context.get(), kAlpnHttp11, sizeof kAlpnHttp11) != 0) {
    return std::unexpected(configuration_error("cannot set ALPN protocols"));
  }
  return context;
}

bool is_ip_address(std::string_view host) {
  // Zone identifiers have no place in a certificate.
  if (host.find('%') != std::string_view::npos) return false;
  boost::system::error_code error;
  boost::asio::ip::make_address(std::string(host), error);
  return !error;
}

bool is_label_character(char c) {
  return text::is_ascii_digit(c) || text::is_ascii_alpha(c) || c == '-' || c == '_';
}

// ASCII labels of letters, digits, '-' and '_', 1 to 63 bytes each, neither
// starting nor ending with '-', at most 253 bytes in all, one trailing dot
// allowed; a last label of digits only would be a malformed IPv4 address.
bool is_valid_dns_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view label;
  for (std::string_view rest = name;;) {
    const std::size_t dot = rest.find('.');
    label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::ranges::all_of(label, is_label_character)) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !std::ranges::all_of(label, text::is_ascii_digit);
}

WaiterError server_name_error(ErrorChain error) { return transport_error("invalid TLS server name", error); }

// Starts the library before anything else of it runs, without reading the
// system's OpenSSL configuration file: every TLS setting of the program is
// fixed here, and the file's providers and policies would only cost start-up
// time (or change what the program does). Nor does it fill the table of
// cipher names: the TLS code fetches its ciphers from the provider, and
// nothing the client runs looks one up by name. (The digest names stay:
// certificate checks look digests up by name.) The texts of error codes are
// loaded when a failure is worded (load_openssl_error_texts). Later starts
// are no-ops.
void start_openssl() {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
                       OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                   nullptr);
}

}  // namespace

std::expected<TlsClientConfig, WaiterError> build_tls_client_config(const std::optional<std::string>& ca_file,
                                                                    const platform::Environment& environment) {
  return build_tls_client_config(ca_file, system_trust_sources(environment));
}

std::expected<TlsClientConfig, WaiterError> build_tls_client_config(const std::optional<std::string>& ca_file,
                                                                    const TrustSources& sources) {
  start_openssl();
  auto store = gather_trust_store(ca_file, sources);
  QW_RETURN_IF_ERROR(store);
  auto verifier = ExtraIntermediatesVerifier::create(std::move(store->roots), store->extra_intermediates);
  if (!verifier) return std::unexpected(transport_error("TLS trust store failed", verifier.error()));

  auto native = new_client_context(**verifier);
  QW_RETURN_IF_ERROR(native);
  try {
    auto owner = std::make_shared<ContextWithVerifier>(
        ContextWithVerifier{std::move(*verifier), boost::asio::ssl::context(native->release())});
    return TlsClientConfig{std::shared_ptr<boost::asio::ssl::context>(owner, &owner->context)};
  } catch (const std::exception& error) {
    return std::unexpected(transport_error("TLS configuration failed", ErrorChain{error.what(), {}}));
  }
}

std::expected<void, WaiterError> prepare_tls_session(SSL* ssl, std::string_view connect_host) {
  X509_VERIFY_PARAM* const parameters = SSL_get0_param(ssl);
  // Names are matched against subject alternative names only, and a wildcard
  // must make up a whole label.
  X509_VERIFY_PARAM_set_hostflags(parameters,
                                  X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const std::string host(connect_host);
  if (is_ip_address(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
      return std::unexpected(server_name_error(take_openssl_errors("invalid ip address")));
    }
    return {};
  }
  if (!is_valid_dns_name(host)) return std::unexpected(server_name_error(ErrorChain{"invalid dns name", {}}));
  // Neither the name indication nor certificate names carry the root's dot.
  const std::string name = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  if (X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    return std::unexpected(server_name_error(take_openssl_errors("cannot set server name")));
  }
  return {};
}

}  // namespace qw::tls
