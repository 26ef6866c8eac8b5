#pragma once
// Access to the process environment. Everything the program reads from the
// environment goes through an Environment, so tests can supply their own.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qw::platform {

struct EnvironmentValue {
  // The value as bytes: UTF-8 when `valid_unicode`; otherwise the native
  // bytes (POSIX) or a WTF-8 rendering of the native UTF-16 (Windows), usable
  // as a path but never as text.
  std::string bytes;
  bool valid_unicode = true;

  // A value of these bytes, valid Unicode when they are UTF-8.
  static EnvironmentValue from_bytes(std::string bytes);
};

class Environment {
 public:
  virtual ~Environment() = default;
  // nullopt when the variable does not exist.
  virtual std::optional<EnvironmentValue> get(std::string_view name) const = 0;
};

// The environment of this process.
const Environment& process_environment();

// A fixed set of variables, for tests and tools.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> variables);
  // Sets a variable whose value is valid UTF-8 (checked) or raw bytes.
  MapEnvironment& set(std::string name, std::string value);
  std::optional<EnvironmentValue> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace qw::platform
