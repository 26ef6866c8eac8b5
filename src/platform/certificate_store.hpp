#pragma once
// The operating system's certificate stores, read as plain data: per store
// name and location, the encoded certificates in enumeration order with the
// usage restrictions the store records for each. Deciding what to trust is
// left to the caller.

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

#ifdef _WIN32
// The crypt32 system stores. Other systems keep no certificate store of their
// own; their trust bundle is a file for the TLS layer to read.
const CertificateStores& system_certificate_stores();
#endif

}  // namespace qw::platform
