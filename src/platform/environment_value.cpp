/*
 * Keeps the bytes unchanged and records whether they are UTF-8, checking before the move.
 */
#include "platform/environment.hpp"

#include "text/unicode.hpp"

namespace qw::platform {

EnvironmentValue EnvironmentValue::from_bytes(std::string bytes) {
  const bool valid = text::is_valid_utf8(bytes);
  return EnvironmentValue{std::move(bytes), valid};
}

}  // namespace qw::platform
