/*
 * Looks variables up with getenv, through one stateless object shared by the whole process. Names
 * that cannot exist are answered before the call, since c_str() would cut "A\0B" down to "A" and
 * find another variable.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace qw::platform {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<EnvironmentValue> get(std::string_view name) const override {
    const std::string key{name};
    // A name with "=" or NUL cannot name a variable.
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate getenv's pointer.
    return EnvironmentValue::from_bytes(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const PosixEnvironment environment;
  return environment;
}

}  // namespace qw::platform
