#pragma once
// A certificate held as DER and parsed by the TLS library on first use.
// Parsing a certificate (its public key above all), or even decoding its
// subject name, costs the library more than the rest of a run, and a chain
// needs one or two of the hundreds a system trusts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace qw::tls {

class LazyCertificate {
 public:
  // nullopt when the DER cannot stand for a certificate: its outer structure
  // is not a certificate's.
  static std::optional<LazyCertificate> from_der(std::string der);

  const std::string& der() const { return der_; }
  // Whether the library holds the subject name equal to `name`, whose
  // name_key() is `key`. Most names differ in their keys; the subject is
  // decoded only for those that do not.
  bool subject_is(const X509_NAME* name, std::optional<std::uint64_t> key);
  // The subject name as the library decodes it, on the first call; nullptr
  // when the library cannot decode it.
  const X509_NAME* subject();
  // The parsed certificate, parsed on the first call; nullptr when the
  // library cannot parse it.
  X509* certificate();
  // Whether certificate() has been called, whatever its result.
  bool parse_attempted() const { return examined_; }

 private:
  struct Free {
    void operator()(X509* certificate) const;
    void operator()(X509_NAME* name) const;
  };

  LazyCertificate() = default;
  std::string_view subject_der() const { return std::string_view(der_).substr(subject_offset_, subject_size_); }

  std::string der_;
  // Where the subject name's encoding lies in `der_`.
  std::size_t subject_offset_ = 0;
  std::size_t subject_size_ = 0;
  std::optional<std::uint64_t> subject_key_;
  std::unique_ptr<X509_NAME, Free> subject_;
  bool subject_decoded_ = false;
  std::unique_ptr<X509, Free> certificate_;
  bool examined_ = false;
};

}  // namespace qw::tls
