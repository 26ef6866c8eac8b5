#include "tls/tls_client_config.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"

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

// A host and the name announced and checked for it (empty: none).
struct HostCase {
  const char* name;
  std::string host;
  std::string announced;
};

void PrintTo(const HostCase& row, std::ostream* out) { *out << row.name; }

class HostNameTest : public PrepareTlsSessionTest, public testing::WithParamInterface<HostCase> {};

using DnsNames = HostNameTest;

TEST_P(DnsNames, AreAnnouncedAndChecked) {
  ASSERT_TRUE(prepare_tls_session(ssl_.get(), GetParam().host).has_value());
  EXPECT_EQ(server_name(), GetParam().announced);
  EXPECT_EQ(checked_host(), GetParam().announced);
  EXPECT_EQ(checked_ip(), "");
}

INSTANTIATE_TEST_SUITE_P(
    PrepareTlsSession, DnsNames,
    testing::Values(HostCase{"localhost", "localhost", "localhost"},
                    HostCase{"final_dot_dropped", "example.com.", "example.com"},
                    HostCase{"underscore_and_a_labels", "_service.xn--bcher-kva.example",
                             "_service.xn--bcher-kva.example"},
                    HostCase{"digits_first", "123.example", "123.example"},
                    HostCase{"label_of_63_bytes", std::string(63, 'a') + ".example",
                             std::string(63, 'a') + ".example"}),
    test::row_name);

using IpAddresses = HostNameTest;

TEST_P(IpAddresses, AreCheckedButNeverAnnounced) {
  ASSERT_TRUE(prepare_tls_session(ssl_.get(), GetParam().host).has_value());
  EXPECT_EQ(server_name(), "");
  EXPECT_EQ(checked_host(), "");
  EXPECT_NE(checked_ip(), "");
}

INSTANTIATE_TEST_SUITE_P(PrepareTlsSession, IpAddresses,
                         testing::Values(HostCase{"ipv4", "127.0.0.1", ""}, HostCase{"ipv6_loopback", "::1", ""},
                                         HostCase{"ipv6", "2001:db8::5", ""}),
                         test::row_name);

// 253 bytes in all is the most a name may have.
const std::string kLabel(63, 'a');
const std::string kLongestName = kLabel + "." + kLabel + "." + kLabel + "." + std::string(61, 'b');

TEST_F(PrepareTlsSessionTest, TheLongestDnsNameIsTaken) {
  ASSERT_TRUE(prepare_tls_session(ssl_.get(), kLongestName).has_value());
}

using NeitherAddressNorDnsName = HostNameTest;

TEST_P(NeitherAddressNorDnsName, IsRefused) {
  const auto prepared = prepare_tls_session(ssl_.get(), GetParam().host);
  EXPECT_THAT(prepared, test::IsFailure("transport_failed", ExitStatus::transport_failure,
                                        "invalid TLS server name: invalid dns name"));
  EXPECT_EQ(server_name(), "");
}

INSTANTIATE_TEST_SUITE_P(
    PrepareTlsSession, NeitherAddressNorDnsName,
    testing::Values(HostCase{"empty", "", ""}, HostCase{"dot", ".", ""}, HostCase{"empty_label", "a..b", ""},
                    HostCase{"hyphen_first", "-a.example", ""}, HostCase{"hyphen_last", "a-.example", ""},
                    HostCase{"space", "exa mple.com", ""}, HostCase{"not_ascii", "b\xc3\xbc" "cher.de", ""},
                    HostCase{"ipv4_out_of_range", "1.2.3.256", ""}, HostCase{"wildcard", "*.example.com", ""},
                    HostCase{"ipv6_with_a_zone", "fe80::1%eth0", ""},
                    HostCase{"label_of_64_bytes", std::string(64, 'a') + ".example", ""},
                    HostCase{"name_of_254_bytes", kLongestName + "c", ""}),
    test::row_name);

}  // namespace
}  // namespace qw::tls
