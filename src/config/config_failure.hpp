#pragma once
// The one shape of every failure about the configuration file: the defect,
// then " in " and the path as the user supplied it.

#include <string>
#include <string_view>

#include "core/waiter_error.hpp"

namespace qw::config {

inline WaiterError config_failure(std::string_view defect, std::string_view path) {
  std::string message{defect};
  message += " in ";
  message += path;
  return WaiterError::make(FailureCode::config_failed, message);
}

}  // namespace qw::config
