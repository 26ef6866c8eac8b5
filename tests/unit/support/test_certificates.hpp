#pragma once
// Certificates made at test time: a small PKI (root, intermediate, servers)
// plus odd cases, and helpers to write them as PEM.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qw::test {

struct CertificateRequest {
  std::string common_name;
  std::vector<std::string> subject_alt_names = {};  // OpenSSL form: "DNS:localhost", "IP:127.0.0.1"
  bool certificate_authority = false;
  std::string extended_key_usage = {};  // OpenSSL form, e.g. "serverAuth"; empty: no extension
  long valid_from_days = -1;       // relative to now
  long valid_until_days = 30;
  // When set, the issuer name is this common name as a BMPString (ASCII
  // only) instead of the issuer's own subject: a spelling the library may
  // still hold equal to it.
  std::string issuer_common_name_respelled = {};
};

class TestCertificate {
 public:
  TestCertificate(X509* certificate, EVP_PKEY* key);
  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string der() const;
  std::string pem() const;

 private:
  struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<X509, X509Free> certificate_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

// Signed by `issuer`, or self-signed when there is none.
TestCertificate issue_certificate(const CertificateRequest& request, const TestCertificate* issuer);

// The PKI the tests share, made once per test program.
struct TestPki {
  TestCertificate root;
  TestCertificate intermediate;           // issued by root
  TestCertificate localhost;              // DNS:localhost, issued by intermediate
  TestCertificate loopback_ip;            // IP:127.0.0.1, issued by intermediate
  TestCertificate wrong_name;             // DNS:wrong.example
  TestCertificate expired;                // DNS:localhost, expired yesterday
  TestCertificate common_name_only;       // CN=localhost, no alternative names
  TestCertificate wildcard;               // DNS:*.example.test
  TestCertificate partial_wildcard;       // DNS:a*.example.test
  TestCertificate client_auth_root;       // self-signed, extended key usage clientAuth only
  TestCertificate other_root;             // an unrelated root
  TestCertificate other_localhost;        // DNS:localhost, issued by other_root
  TestCertificate any_use_root;           // self-signed, extended key usage anyExtendedKeyUsage
  TestCertificate any_use_localhost;      // DNS:localhost, issued by any_use_root
  TestCertificate client_auth_localhost;  // DNS:localhost, clientAuth only, issued by intermediate
  TestCertificate client_auth_intermediate;          // clientAuth only, issued by root
  TestCertificate localhost_under_client_auth;       // DNS:localhost, issued by client_auth_intermediate
  TestCertificate localhost_respelled_issuer;        // DNS:localhost, issued by root, naming it "  test   ROOT "
};
const TestPki& test_pki();

// The private key in PEM, for "a bundle holding only a key".
std::string private_key_pem(const TestCertificate& certificate);

}  // namespace qw::test
