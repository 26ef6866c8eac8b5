// Handshakes between a client using our configuration and a server in the
// same process on 127.0.0.1. The connect host given to the session is
// independent of the address, so any name can be tried.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "support/fake_certificate_stores.hpp"
#include "support/row_name.hpp"
#include "support/temporary_directory.hpp"
#include "support/test_certificates.hpp"
#include "tls/tls_client_config.hpp"
#include "tls/trust_store.hpp"

namespace qw::tls {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using test::TestCertificate;
using test::test_pki;

constexpr auto kLocalMachine = platform::StoreLocation::local_machine;

constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

struct ServerSide {
  const TestCertificate* leaf;
  const TestCertificate* chain_certificate = nullptr;  // sent after the leaf, when set
  int max_version = 0;                        // 0: the library's default
};

struct Handshake {
  boost::system::error_code client_error;
  long verify_result = X509_V_OK;
  int version = 0;
  std::string server_name_received;
  std::string protocols_offered;
};

int record_server_name(SSL* ssl, int*, void* handshake) {
  if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
    static_cast<Handshake*>(handshake)->server_name_received = name;
  }
  return SSL_TLSEXT_ERR_OK;
}

int record_and_select_alpn(SSL*, const unsigned char** selected, unsigned char* selected_size,
                           const unsigned char* offered, unsigned int offered_size, void* handshake) {
  static_cast<Handshake*>(handshake)->protocols_offered.assign(reinterpret_cast<const char*>(offered), offered_size);
  unsigned char* choice = nullptr;
  if (SSL_select_next_proto(&choice, selected_size, kHttp11, sizeof kHttp11, offered, offered_size) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *selected = choice;
  return SSL_TLSEXT_ERR_OK;
}

Handshake run_handshake(const TlsClientConfig& config, const std::string& connect_host, const ServerSide& side) {
  Handshake handshake;
  ssl::context server_context(ssl::context::tls_server);
  SSL_CTX* const native = server_context.native_handle();
  EXPECT_EQ(SSL_CTX_use_certificate(native, side.leaf->certificate()), 1);
  if (side.chain_certificate != nullptr) {
    EXPECT_EQ(SSL_CTX_add1_chain_cert(native, side.chain_certificate->certificate()), 1);
  }
  EXPECT_EQ(SSL_CTX_use_PrivateKey(native, side.leaf->key()), 1);
  if (side.max_version != 0) SSL_CTX_set_max_proto_version(native, side.max_version);
  SSL_CTX_set_tlsext_servername_callback(native, record_server_name);
  SSL_CTX_set_tlsext_servername_arg(native, &handshake);
  SSL_CTX_set_alpn_select_cb(native, record_and_select_alpn, &handshake);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ssl::stream<tcp::socket> server(io, server_context);
  ssl::stream<tcp::socket> client(io, *config.context);
  const auto prepared = prepare_tls_session(client.native_handle(), connect_host);
  EXPECT_TRUE(prepared.has_value());

  acceptor.async_accept(server.next_layer(), [&](boost::system::error_code error) {
    if (error) return;
    server.async_handshake(ssl::stream_base::server, [&](boost::system::error_code failed) {
      if (failed) server.next_layer().close(failed);
    });
  });
  client.next_layer().async_connect(acceptor.local_endpoint(), [&](boost::system::error_code error) {
    if (error) {
      handshake.client_error = error;
      return;
    }
    client.async_handshake(ssl::stream_base::client, [&](boost::system::error_code failed) {
      handshake.client_error = failed;
      if (failed) client.next_layer().close(failed);
    });
  });
  io.run();
  handshake.verify_result = SSL_get_verify_result(client.native_handle());
  handshake.version = SSL_version(client.native_handle());
  return handshake;
}

enum class Trust {
  root_in_ca_file,
  root_and_intermediate_in_ca_file,
  root_and_intermediate_in_stores,  // "ROOT" and "CA"
  intermediate_in_root_store,       // an anchor that is not self-issued
  any_use_root_in_ca_file,          // a root whose extended key usage is anyExtendedKeyUsage
};

struct HandshakeCase {
  const char* name;
  Trust trust;
  ServerSide server;
  std::string connect_host;
  long verify_result;              // X509_V_OK: the handshake succeeds
  std::string server_name = {};    // announced, when it succeeds
  int version = TLS1_3_VERSION;
};

void PrintTo(const HandshakeCase& row, std::ostream* out) { *out << row.name; }

class TlsHandshakeTest : public ::testing::TestWithParam<HandshakeCase> {
 protected:
  std::expected<TlsClientConfig, WaiterError> config_for(Trust trust) {
    const auto& pki = test_pki();
    std::optional<std::string> ca_file;
    switch (trust) {
      case Trust::root_in_ca_file:
        ca_file = write_bundle(pki.root.pem());
        break;
      case Trust::root_and_intermediate_in_ca_file:
        ca_file = write_bundle(pki.intermediate.pem() + pki.root.pem());
        break;
      case Trust::root_and_intermediate_in_stores:
        stores_.add("ROOT", kLocalMachine, pki.root.der()).add("CA", kLocalMachine, pki.intermediate.der());
        break;
      case Trust::intermediate_in_root_store:
        stores_.add("ROOT", kLocalMachine, pki.intermediate.der());
        break;
      case Trust::any_use_root_in_ca_file:
        ca_file = write_bundle(pki.any_use_root.pem());
        break;
    }
    const TrustSources sources{stores_, environment_, directory_.path() / "none.pem", directory_.path() / "none"};
    return build_tls_client_config(ca_file, sources);
  }

  std::string write_bundle(const std::string& content) {
    return directory_.write("ca.pem", content).string();
  }

  test::TemporaryDirectory directory_;
  test::FakeCertificateStores stores_;
  platform::MapEnvironment environment_;
};

TEST_P(TlsHandshakeTest, VerifiesTheServerAgainstTheGatheredTrust) {
  const auto& param = GetParam();
  const auto config = config_for(param.trust);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  const Handshake handshake = run_handshake(*config, param.connect_host, param.server);
  EXPECT_EQ(handshake.verify_result, param.verify_result)
      << X509_verify_cert_error_string(handshake.verify_result);
  if (param.verify_result != X509_V_OK) {
    EXPECT_TRUE(handshake.client_error);
    return;
  }
  EXPECT_FALSE(handshake.client_error) << handshake.client_error.message();
  EXPECT_EQ(handshake.server_name_received, param.server_name);
  EXPECT_EQ(handshake.protocols_offered, std::string(std::begin(kHttp11), std::end(kHttp11)));
  EXPECT_EQ(handshake.version, param.version);
}

const auto& pki = test_pki();

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsHandshakeTest,
    ::testing::Values(
        HandshakeCase{.name = "chain_trusted_through_ca_file",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost, .chain_certificate = &pki.intermediate},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "ip_address_is_verified_and_not_announced",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.loopback_ip, .chain_certificate = &pki.intermediate},
                      .connect_host = "127.0.0.1",
                      .verify_result = X509_V_OK,
                      .server_name = ""},
        HandshakeCase{.name = "leaf_only_with_intermediate_from_bundle",
                      .trust = Trust::root_and_intermediate_in_ca_file,
                      .server = {.leaf = &pki.localhost},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "leaf_only_with_intermediate_from_ca_store",
                      .trust = Trust::root_and_intermediate_in_stores,
                      .server = {.leaf = &pki.localhost},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "anchor_that_is_not_self_issued",
                      .trust = Trust::intermediate_in_root_store,
                      .server = {.leaf = &pki.localhost},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "whole_label_wildcard",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.wildcard, .chain_certificate = &pki.intermediate},
                      .connect_host = "a.example.test",
                      .verify_result = X509_V_OK,
                      .server_name = "a.example.test"},
        HandshakeCase{.name = "trailing_dot",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost, .chain_certificate = &pki.intermediate},
                      .connect_host = "localhost.",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "tls_1_2_server",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost,
                                 .chain_certificate = &pki.intermediate,
                                 .max_version = TLS1_2_VERSION},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost",
                      .version = TLS1_2_VERSION},
        HandshakeCase{.name = "leaf_only_without_intermediate",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        HandshakeCase{.name = "wrong_name",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.wrong_name, .chain_certificate = &pki.intermediate},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_HOSTNAME_MISMATCH},
        HandshakeCase{.name = "wrong_address",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost, .chain_certificate = &pki.intermediate},
                      .connect_host = "127.0.0.1",
                      .verify_result = X509_V_ERR_IP_ADDRESS_MISMATCH},
        HandshakeCase{.name = "common_name_is_not_consulted",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.common_name_only, .chain_certificate = &pki.intermediate},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_HOSTNAME_MISMATCH},
        HandshakeCase{.name = "partial_label_wildcard",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.partial_wildcard, .chain_certificate = &pki.intermediate},
                      .connect_host = "ab.example.test",
                      .verify_result = X509_V_ERR_HOSTNAME_MISMATCH},
        // The leaf names its issuer in another string type, case and
        // spacing: the library holds the names equal, and so must the
        // search for local certificates.
        HandshakeCase{.name = "issuer_named_in_another_spelling",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost_respelled_issuer},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "expired",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.expired, .chain_certificate = &pki.intermediate},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_CERT_HAS_EXPIRED},
        HandshakeCase{.name = "untrusted_root",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.other_localhost, .chain_certificate = &pki.other_root},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
        // An anchor is a subject and a key: its own extended key usage is not
        // checked again, the certificates below it are.
        HandshakeCase{.name = "anchor_for_any_use",
                      .trust = Trust::any_use_root_in_ca_file,
                      .server = {.leaf = &pki.any_use_localhost},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "anchor_for_any_use_also_sent",
                      .trust = Trust::any_use_root_in_ca_file,
                      .server = {.leaf = &pki.any_use_localhost, .chain_certificate = &pki.any_use_root},
                      .connect_host = "localhost",
                      .verify_result = X509_V_OK,
                      .server_name = "localhost"},
        HandshakeCase{.name = "leaf_for_client_authentication",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.client_auth_localhost, .chain_certificate = &pki.intermediate},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_INVALID_PURPOSE},
        HandshakeCase{.name = "intermediate_for_client_authentication",
                      .trust = Trust::root_in_ca_file,
                      .server = {.leaf = &pki.localhost_under_client_auth,
                                 .chain_certificate = &pki.client_auth_intermediate},
                      .connect_host = "localhost",
                      .verify_result = X509_V_ERR_INVALID_PURPOSE}),
    test::row_name);

}  // namespace
}  // namespace qw::tls
