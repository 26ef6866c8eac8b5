/*
 * Makes X.509 certificates with fresh P-256 keys through OpenSSL and builds from them the set that
 * the tests share. issue_certificate fills in a certificate and signs it last, with the issuer's
 * key or its own; the TestCertificate it returns owns both and can be written as DER or PEM. An
 * issuer has to exist before anything it signs, so test_pki works from the roots downwards, once,
 * on its first call. A failed check throws and ends the work.
 */
#include "support/test_certificates.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace qw::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext stores a copy, at the end for position -1, so the extension made here must
// still be freed.
void add_extension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  check(X509_add_ext(certificate, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

// Takes ownership of the BIO. The data pointer leads into the BIO's own memory, so the text is
// copied out before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

}  // namespace

// Takes ownership of both pointers; the caller must not free them.
TestCertificate::TestCertificate(X509* certificate, EVP_PKEY* key) : certificate_(certificate), key_(key) {}

std::string TestCertificate::der() const {
  // A null pointer makes i2d_X509 allocate the buffer itself, which then has to be released with
  // OPENSSL_free.
  unsigned char* data = nullptr;
  const int size = i2d_X509(certificate_.get(), &data);
  check(size > 0, "der");
  std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  OPENSSL_free(data);
  return bytes;
}

std::string TestCertificate::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, certificate_.get()) == 1, "pem");
  return bio_text(bio);
}

std::string private_key_pem(const TestCertificate& certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Without a cipher or passphrase the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(bio, certificate.key(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  return bio_text(bio);
}

TestCertificate issue_certificate(const CertificateRequest& request, const TestCertificate* issuer) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  // Both objects get their owner at once, so a check that throws further down does not leak them.
  TestCertificate made{X509_new(), key};
  X509* certificate = made.certificate();
  // Shared by all calls, so certificates get different serial numbers whoever issues them.
  static long serial = 1;
  check(X509_set_version(certificate, X509_VERSION_3) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  // Offsets are in seconds from now: the default of -1 day is -86400, so a certificate is already
  // valid when it is made.
  X509_gmtime_adj(X509_getm_notBefore(certificate), request.valid_from_days * 24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), request.valid_until_days * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0);
  X509* const signer = issuer ? issuer->certificate() : certificate;
  EVP_PKEY* const signer_key = issuer ? issuer->key() : key;
  // The issuer name is a copy of the signer's subject. A self-signed certificate is its own
  // signer, so its subject must be filled in before this.
  check(X509_set_issuer_name(certificate, X509_get_subject_name(signer)) == 1, "issuer");
  // Only the name changes here; the signature is still made with the real issuer's key.
  if (!request.issuer_common_name_respelled.empty()) {
    std::string two_byte_characters;  // the ASCII text in UCS-2, big-endian
    // Each character gets a zero byte in front, so t becomes 00 74.
    for (const char c : request.issuer_common_name_respelled) two_byte_characters += std::string{'\0', c};
    X509_NAME* const respelled = X509_NAME_new();
    // The length is passed explicitly because -1 would measure the text up to its first zero byte,
    // which is the very first one.
    X509_NAME_add_entry_by_txt(respelled, "CN", V_ASN1_BMPSTRING,
                               reinterpret_cast<const unsigned char*>(two_byte_characters.data()),
                               static_cast<int>(two_byte_characters.size()), -1, 0);
    check(X509_set_issuer_name(certificate, respelled) == 1, "respelled issuer");
    X509_NAME_free(respelled);
  }
  // The key must be in place before the extensions, as the subject key identifier is a hash of it.
  check(X509_set_pubkey(certificate, key) == 1, "public key");

  X509V3_CTX context;
  // The context tells the extension code where to look: the subject's key for "hash", and the
  // signer's key identifier for "keyid:always".
  X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
  add_extension(certificate, context, NID_basic_constraints,
                request.certificate_authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(certificate, context, NID_key_usage,
                request.certificate_authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(certificate, context, NID_subject_key_identifier, "hash");
  // This needs a subject key identifier in the issuer, which certificates made here have.
  if (issuer) add_extension(certificate, context, NID_authority_key_identifier, "keyid:always");
  if (!request.extended_key_usage.empty()) {
    add_extension(certificate, context, NID_ext_key_usage, request.extended_key_usage);
  }
  if (!request.subject_alt_names.empty()) {
    std::string names;
    // Joins the names with commas, so DNS:a and IP:b become "DNS:a,IP:b".
    for (const auto& alt_name : request.subject_alt_names) names += (names.empty() ? "" : ",") + alt_name;
    add_extension(certificate, context, NID_subject_alt_name, names);
  }
  // The signature covers the fields and extensions set above, so any change after this line would
  // make it invalid.
  check(X509_sign(certificate, signer_key, EVP_sha256()) > 0, "sign");
  return made;
}

const TestPki& test_pki() {
  // A local static is initialized once even with several threads; if the lambda throws, the next
  // call tries again.
  static const TestPki pki = [] {
    TestCertificate root = issue_certificate({.common_name = "Test Root", .certificate_authority = true}, nullptr);
    TestCertificate intermediate = issue_certificate({.common_name = "Test Intermediate", .certificate_authority = true}, &root);
    const auto server = [&](std::vector<std::string> names, long from = -1, long until = 30) {
      return issue_certificate({.common_name = "Test Server",
                                .subject_alt_names = std::move(names),
                                .extended_key_usage = "serverAuth",
                                .valid_from_days = from,
                                .valid_until_days = until},
                               &intermediate);
    };
    TestCertificate localhost = server({"DNS:localhost"});
    TestCertificate loopback_ip = server({"IP:127.0.0.1"});
    TestCertificate wrong_name = server({"DNS:wrong.example"});
    TestCertificate expired = server({"DNS:localhost"}, -30, -1);
    // The server helper would fix the common name to Test Server, so this one is issued directly.
    TestCertificate common_name_only = issue_certificate({.common_name = "localhost", .extended_key_usage = "serverAuth"}, &intermediate);
    TestCertificate wildcard = server({"DNS:*.example.test"});
    TestCertificate partial_wildcard = server({"DNS:a*.example.test"});
    TestCertificate client_auth_root = issue_certificate(
        {.common_name = "Client Root", .certificate_authority = true, .extended_key_usage = "clientAuth"}, nullptr);
    TestCertificate other_root = issue_certificate({.common_name = "Other Root", .certificate_authority = true}, nullptr);
    TestCertificate other_localhost =
        issue_certificate(
        {.common_name = "Test Server", .subject_alt_names = {"DNS:localhost"}, .extended_key_usage = "serverAuth"},
        &other_root);
    TestCertificate any_use_root = issue_certificate(
        {.common_name = "Any Use Root", .certificate_authority = true, .extended_key_usage = "anyExtendedKeyUsage"},
        nullptr);
    TestCertificate any_use_localhost = issue_certificate(
        {.common_name = "Test Server", .subject_alt_names = {"DNS:localhost"}, .extended_key_usage = "serverAuth"},
        &any_use_root);
    TestCertificate client_auth_localhost = issue_certificate(
        {.common_name = "Test Client", .subject_alt_names = {"DNS:localhost"}, .extended_key_usage = "clientAuth"},
        &intermediate);
    TestCertificate client_auth_intermediate = issue_certificate(
        {.common_name = "Client Intermediate", .certificate_authority = true, .extended_key_usage = "clientAuth"},
        &root);
    TestCertificate localhost_under_client_auth = issue_certificate(
        {.common_name = "Test Server", .subject_alt_names = {"DNS:localhost"}, .extended_key_usage = "serverAuth"},
        &client_auth_intermediate);
    // The issuer name differs from "Test Root" in case, spacing and string type, so it matches
    // root only where names are compared without regard to these.
    TestCertificate localhost_respelled_issuer = issue_certificate({.common_name = "Test Server",
                                                                    .subject_alt_names = {"DNS:localhost"},
                                                                    .extended_key_usage = "serverAuth",
                                                                    .issuer_common_name_respelled = "  test   ROOT "},
                                                                   &root);
    // The order must follow the members of TestPki. They all have the same type, so the compiler
    // would accept two that were swapped.
    return TestPki{std::move(root),           std::move(intermediate),     std::move(localhost),
                   std::move(loopback_ip),    std::move(wrong_name),       std::move(expired),
                   std::move(common_name_only), std::move(wildcard),       std::move(partial_wildcard),
                   std::move(client_auth_root), std::move(other_root),     std::move(other_localhost),
                   std::move(any_use_root),   std::move(any_use_localhost), std::move(client_auth_localhost),
                   std::move(client_auth_intermediate), std::move(localhost_under_client_auth),
                   std::move(localhost_respelled_issuer)};
  }();
  return pki;
}

}  // namespace qw::test
