#include "tls/tls_client_config.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/failure_matcher.hpp"

namespace qw::tls {
namespace {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

class PrepareTlsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.reset(SSL_CTX_new(TLS_client_method()));
    ssl_.reset(SSL_new(context_.get()));
    ASSERT_TRUE(ssl_);
  }

  std::string server_name() const {
    const char* name = SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
  }
  std::string checked_host() const {
    const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(ssl_.get()), 0);
    return host ? host : "";
  }
  std::string checked_ip() const {
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(SSL_get0_param(ssl_.get()));
    std::string text = ip ? ip : "";
    OPENSSL_free(ip);
    return text;
  }

  std::unique_ptr<SSL_CTX, SslContextFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

TEST_F(PrepareTlsSessionTest, DnsNamesAreAnnouncedAndChecked) {
  const struct {
    std::string host;
    std::string name;  // announced and checked
  } cases[] = {
      {"localhost", "localhost"},
      {"example.com.", "example.com"},
      {"_service.xn--bcher-kva.example", "_service.xn--bcher-kva.example"},
      {"123.example", "123.example"},
      {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example"},
  };
  for (const auto& each : cases) {
    SetUp();
    ASSERT_TRUE(prepare_tls_session(ssl_.get(), each.host).has_value()) << each.host;
    EXPECT_EQ(server_name(), each.name);
    EXPECT_EQ(checked_host(), each.name);
    EXPECT_EQ(checked_ip(), "");
  }
}

TEST_F(PrepareTlsSessionTest, IpAddressesAreCheckedButNeverAnnounced) {
  for (const std::string host : {"127.0.0.1", "::1", "2001:db8::5"}) {
    SetUp();
    ASSERT_TRUE(prepare_tls_session(ssl_.get(), host).has_value()) << host;
    EXPECT_EQ(server_name(), "") << host;
    EXPECT_EQ(checked_host(), "") << host;
    EXPECT_NE(checked_ip(), "") << host;
  }
}

TEST_F(PrepareTlsSessionTest, NeitherAddressNorDnsNameIsRefused) {
  // 253 bytes in all is the most a name may have.
  const std::string label(63, 'a');
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_TRUE(prepare_tls_session(ssl_.get(), longest).has_value());
  for (const std::string& host : {std::string(""), std::string("."), std::string("a..b"), std::string("-a.example"),
                                 std::string("a-.example"), std::string("exa mple.com"), std::string("b\xc3\xbc" "cher.de"),
                                 std::string("1.2.3.256"), std::string("*.example.com"), std::string("fe80::1%eth0"),
                                 std::string(64, 'a') + ".example", longest + "c"}) {
    SetUp();
    const auto prepared = prepare_tls_session(ssl_.get(), host);
    EXPECT_THAT(prepared, test::IsFailure("transport_failed", ExitStatus::transport_failure,
                                          "invalid TLS server name: invalid dns name"))
        << host;
    EXPECT_EQ(server_name(), "");
  }
}

}  // namespace
}  // namespace qw::tls
