/*
 * Screens DER by its outer structure, then lets OpenSSL decode the subject and the whole
 * certificate separately, each on first request. from_der() records the subject's position and
 * key, which subject_is() uses to avoid decoding. Results, failures included, are cached in the
 * object that owns them.
 */
#include "tls/lazy_certificate.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "tls/certificate_inspection.hpp"
#include "tls/der_element.hpp"
#include "tls/name_key.hpp"

namespace qw::tls {
namespace {

// SEQUENCE { tbsCertificate SEQUENCE, signatureAlgorithm SEQUENCE,
// signatureValue BIT STRING } and nothing after it. Only the outer elements
// are read; a bit string starts with the number of unused bits in its last
// byte, at most 7.
bool has_certificate_structure(std::string_view der) {
  const auto certificate = take_der_element(der, kSequence);
  // Each take advances its view, so anything left in `der` here trails the certificate.
  if (!certificate || !der.empty()) return false;
  std::string_view parts = certificate->contents;
  const auto to_be_signed = take_der_element(parts, kSequence);
  const auto algorithm = take_der_element(parts, kSequence);
  const auto signature = take_der_element(parts, kBitString);
  return to_be_signed && algorithm && signature && parts.empty() && !signature->contents.empty() &&
         static_cast<unsigned char>(signature->contents.front()) <= 7;
}

}  // namespace

void LazyCertificate::Free::operator()(X509* certificate) const { X509_free(certificate); }
void LazyCertificate::Free::operator()(X509_NAME* name) const { X509_NAME_free(name); }

std::optional<LazyCertificate> LazyCertificate::from_der(std::string der) {
  const auto inspection = inspect_certificate(der);
  if (!inspection || !has_certificate_structure(der)) return std::nullopt;
  LazyCertificate lazy;
  // `subject` points into `der`, so its offset and key are taken before the move below; an offset
  // also survives moves of the object.
  lazy.subject_offset_ = static_cast<std::size_t>(inspection->subject.data() - der.data());
  lazy.subject_size_ = inspection->subject.size();
  lazy.subject_key_ = name_key(inspection->subject);
  lazy.der_ = std::move(der);
  return lazy;
}

bool LazyCertificate::subject_is(const X509_NAME* name, std::optional<std::uint64_t> key) {
  // A missing key on either side rules nothing out, so the full comparison decides.
  if (key && subject_key_ && *key != *subject_key_) return false;
  const X509_NAME* const decoded = subject();
  return decoded != nullptr && X509_NAME_cmp(decoded, name) == 0;
}

const X509_NAME* LazyCertificate::subject() {
  if (!subject_decoded_) {
    subject_decoded_ = true;
    const std::string_view encoding = subject_der();
    const auto* bytes = reinterpret_cast<const unsigned char*>(encoding.data());
    subject_.reset(d2i_X509_NAME(nullptr, &bytes, static_cast<long>(encoding.size())));
    // nullptr alone reports the failure; a leftover entry would surface in a later
    // take_openssl_errors().
    if (!subject_) ERR_clear_error();
  }
  return subject_.get();
}

X509* LazyCertificate::certificate() {
  if (!examined_) {
    // Set even if parsing fails: the verifier skips candidates already tried, which keeps its walk
    // through issuers finite.
    examined_ = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(der_.data());
    certificate_.reset(d2i_X509(nullptr, &bytes, static_cast<long>(der_.size())));
    if (!certificate_) ERR_clear_error();
  }
  return certificate_.get();
}

}  // namespace qw::tls
