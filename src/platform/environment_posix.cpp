/*
 * Looks variables up with getenv and marks whether each value is valid UTF-8, through one
 * stateless object shared by the whole process.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "text/unicode.hpp"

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
    // getenv returns a pointer into the environment itself, which a later change may invalidate,
    // so the value is copied at once.
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    std::string bytes{value};
    const bool valid = text::is_valid_utf8(bytes);
    return EnvironmentValue{std::move(bytes), valid};
  }
};

}  // namespace

const Environment& process_environment() {
  static const PosixEnvironment environment;
  return environment;
}

}  // namespace qw::platform
