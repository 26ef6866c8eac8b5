/*
 * Copies the arguments after argv[0] byte for byte, with no check of their encoding.
 */
#include "platform/arguments.hpp"

namespace qw::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace qw::platform
