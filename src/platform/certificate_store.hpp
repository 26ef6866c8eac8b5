#pragma once
// The operating system's certificate stores, read as plain data: per store
// name and location, the encoded certificates in enumeration order with the
// usage restrictions the store records for each. Deciding what to trust is
// left to the caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::platform {

enum class StoreLocation { current_user, local_machine };

struct CertificateUsage {
  enum class Kind {
    all_uses,     // the store places no restriction on the certificate
    purposes,     // valid only for `purpose_oids`
    unavailable,  // the restrictions could not be read, or allow nothing
  };
  Kind kind = Kind::unavailable;
  std::vector<std::string> purpose_oids;  // dotted OIDs, for Kind::purposes
};

struct StoredCertificate {
  std::string der;
  CertificateUsage usage;
};

class CertificateStores {
 public:
  virtual ~CertificateStores() = default;
  // The certificates of the system store `name` ("ROOT", "CA") at `location`,
  // opened, walked and closed within the call; nullopt when the store cannot
  // be opened or does not exist on this system.
  virtual std::optional<std::vector<StoredCertificate>> read_store(std::string_view name,
                                                                   StoreLocation location) const = 0;
};

// The stores of this system. On Windows, the crypt32 system stores; elsewhere
// the operating system's trust bundle stands in for the local machine's
// "ROOT" store (every certificate valid for all uses) and no other store exists.
const CertificateStores& system_certificate_stores();

// The bundle file and directory consulted when SSL_CERT_FILE and SSL_CERT_DIR
// are not set: under "C:\Program Files\Common Files\SSL" on Windows and
// "/usr/local/ssl" elsewhere.
std::filesystem::path default_certificate_bundle_file();
std::filesystem::path default_certificate_bundle_directory();

}  // namespace qw::platform
