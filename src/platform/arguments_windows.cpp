#include <windows.h>

#include <shellapi.h>

#include "platform/arguments.hpp"
#include "platform/wide_text_windows.hpp"

namespace qw::platform {

// The narrow argv of the C runtime is lossy; the wide command line, split by
// the standard rules, is what the user typed.
std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(wtf8_from_wide(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace qw::platform
