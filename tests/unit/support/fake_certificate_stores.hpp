/*
 * Keeps certificates in memory under a store name and location: add files them there, and
 * read_store returns a copy of the list for exactly that pair.
 */
#pragma once
// Certificate stores filled by the test instead of the operating system.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/certificate_store.hpp"

namespace qw::test {

class FakeCertificateStores final : public platform::CertificateStores {
 public:
  FakeCertificateStores& add(std::string name, platform::StoreLocation location, std::string der,
                             platform::CertificateUsage usage = {platform::CertificateUsage::Kind::all_uses, {}}) {
    // The first certificate for a pair creates its store and later ones are appended, so they are
    // read back in the order added.
    stores_[{std::move(name), location}].push_back({std::move(der), std::move(usage)});
    return *this;
  }

  std::optional<std::vector<platform::StoredCertificate>> read_store(
      std::string_view name, platform::StoreLocation location) const override {
    const auto found = stores_.find({std::string(name), location});
    // A store that nothing was added to is reported as absent, not as an empty list.
    if (found == stores_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::pair<std::string, platform::StoreLocation>, std::vector<platform::StoredCertificate>> stores_;
};

}  // namespace qw::test
