/*
 * Walks a certificate from the outside in with take_der_element, which removes each element from
 * the view it is given, so the order of the calls is the order of the fields. inspect_certificate
 * compares the two names and hands the extensions to walk_extensions, which passes an extended key
 * usage value on to lists_server_auth. A malformed element met on the way ends the walk with
 * nullopt.
 */
#include "tls/certificate_inspection.hpp"

#include "tls/der_element.hpp"

namespace qw::tls {
namespace {

constexpr unsigned char kVersionTag = 0xA0;
constexpr unsigned char kExtensionsTag = 0xA3;

// Contents octets of the object identifiers involved.
constexpr std::string_view kExtendedKeyUsage = "\x55\x1d\x25";                      // 2.5.29.37
constexpr std::string_view kServerAuth = "\x2b\x06\x01\x05\x05\x07\x03\x01";        // 1.3.6.1.5.5.7.3.1
// The length is given because the last octet is zero, where a view built from the bare literal
// would stop.
constexpr std::string_view kAnyExtendedKeyUsage = std::string_view("\x55\x1d\x25\x00", 4);  // 2.5.29.37.0

// The extended key usage value: a SEQUENCE of OIDs. nullopt when malformed,
// otherwise whether server authentication is among them.
std::optional<bool> lists_server_auth(std::string_view value) {
  const auto usages = take_der_element(value, kSequence);
  if (!usages) return std::nullopt;
  std::string_view remaining = usages->contents;
  bool listed = false;
  while (!remaining.empty()) {
    const auto purpose = take_der_element(remaining, kObjectIdentifier);
    if (!purpose) return std::nullopt;
    // The loop goes on after a match, so that a malformed purpose later in the list is still
    // refused. An empty list gives false.
    listed = listed || purpose->contents == kServerAuth || purpose->contents == kAnyExtendedKeyUsage;
  }
  return listed;
}

// The [3] element's contents: a SEQUENCE of extensions, each an OID, an
// optional critical flag and an OCTET STRING. Clears `usable` for an extended
// key usage that leaves server authentication out.
bool walk_extensions(std::string_view contents, bool& usable) {
  const auto extensions = take_der_element(contents, kSequence);
  if (!extensions) return false;
  std::string_view remaining = extensions->contents;
  while (!remaining.empty()) {
    auto extension = take_der_element(remaining, kSequence);
    if (!extension) return false;
    const auto oid = take_der_element(extension->contents, kObjectIdentifier);
    // This is either the critical flag or already the value, since the flag may be left out; a
    // flag is replaced by the element after it.
    auto value = take_der_element(extension->contents);
    if (!oid || !value) return false;
    if (value->tag == kBoolean) value = take_der_element(extension->contents);
    if (!value || value->tag != kOctetString) return false;
    if (oid->contents == kExtendedKeyUsage) {
      const auto listed = lists_server_auth(value->contents);
      if (!listed) return false;
      // Only ever cleared: a second extended key usage that lists server authentication cannot
      // undo a first that does not.
      usable = usable && *listed;
    }
  }
  return true;
}

}  // namespace

std::optional<CertificateInspection> inspect_certificate(std::string_view der) {
  const auto certificate = take_der_element(der, kSequence);
  if (!certificate) return std::nullopt;
  std::string_view certificate_contents = certificate->contents;
  const auto to_be_signed = take_der_element(certificate_contents, kSequence);
  if (!to_be_signed) return std::nullopt;

  std::string_view fields = to_be_signed->contents;
  // The version is optional, so its tag is looked at before anything is taken; without one, the
  // first element is the serial number.
  if (!fields.empty() && static_cast<unsigned char>(fields.front()) == kVersionTag) {
    if (!take_der_element(fields)) return std::nullopt;
  }
  const auto serial_number = take_der_element(fields);
  const auto signature_algorithm = take_der_element(fields);
  const auto issuer = take_der_element(fields);
  const auto validity = take_der_element(fields);
  const auto subject = take_der_element(fields);
  const auto public_key_info = take_der_element(fields);
  if (!serial_number || !signature_algorithm || !issuer || !validity || !subject || !public_key_info) {
    return std::nullopt;
  }

  // Names are compared byte for byte, so the same name in another string type counts as different.
  // Usability starts true and stays so when there is no extended key usage.
  CertificateInspection inspection{
      .self_issued = issuer->encoding == subject->encoding, .usable_for_server_auth = true, .subject = subject->encoding};
  while (!fields.empty()) {
    const auto optional_field = take_der_element(fields);
    if (!optional_field) return std::nullopt;
    if (optional_field->tag == kExtensionsTag &&
        !walk_extensions(optional_field->contents, inspection.usable_for_server_auth)) {
      return std::nullopt;
    }
  }
  return inspection;
}

}  // namespace qw::tls
