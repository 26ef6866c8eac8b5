/*
 * Serves environment variables from a map in memory. A value that is not valid UTF-8 is still
 * returned, with the flag beside it false.
 */
#include "platform/environment.hpp"

#include "text/unicode.hpp"

namespace qw::platform {

MapEnvironment::MapEnvironment(std::map<std::string, std::string, std::less<>> variables)
    : variables_(std::move(variables)) {}

MapEnvironment& MapEnvironment::set(std::string name, std::string value) {
  // Setting a name again replaces its earlier value.
  variables_[std::move(name)] = std::move(value);
  return *this;
}

std::optional<EnvironmentValue> MapEnvironment::get(std::string_view name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return EnvironmentValue{found->second, text::is_valid_utf8(found->second)};
}

}  // namespace qw::platform
