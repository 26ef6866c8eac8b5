#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qw {

// The whole program: parses the arguments, races the run against Ctrl+C,
// writes the one result and returns the exit status.
int run_program(std::vector<std::string> arguments);

}  // namespace qw
