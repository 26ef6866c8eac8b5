/*
 * Answers lookups from a map of names and values instead of the process's own variables.
 */
#include "platform/environment.hpp"

namespace qw::platform {

MapEnvironment::MapEnvironment(std::map<std::string, std::string, std::less<>> variables)
    : variables_(std::move(variables)) {}

MapEnvironment& MapEnvironment::set(std::string name, std::string value) {
  variables_[std::move(name)] = std::move(value);
  return *this;
}

std::optional<EnvironmentValue> MapEnvironment::get(std::string_view name) const {
  const auto found = variables_.find(name);
  // A name set to an empty text is found and goes on to from_bytes.
  if (found == variables_.end()) return std::nullopt;
  return EnvironmentValue::from_bytes(found->second);
}

}  // namespace qw::platform
