#pragma once

#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace qw {

// The token values the environment holds, in this order: QUORVALIN_TOKEN,
// then the variable named by QUORVALIN_TOKEN_ENV. Unset, empty and
// non-Unicode values contribute nothing.
std::vector<std::string> failure_secrets(const platform::Environment& environment);

}  // namespace qw
