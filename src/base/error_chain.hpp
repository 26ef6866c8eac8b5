#pragma once

#include <string>
#include <vector>

namespace qw {

// An error as reported by a library or the operating system: its own text
// and the texts of its underlying causes, outermost first.
struct ErrorChain {
  std::string text;
  std::vector<std::string> causes;
};

}  // namespace qw
