#pragma once

#include <string>
#include <vector>

namespace qw::platform {

// The process arguments after the program name, as bytes: UTF-8 when they
// are valid Unicode (on Windows, unpaired surrogates come out as invalid UTF-8).
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace qw::platform
