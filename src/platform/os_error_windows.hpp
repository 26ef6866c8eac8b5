#pragma once
// How the program words a Win32 error code.

#include <windows.h>

#include <string>

namespace qw::platform {

// The system's text for `code` followed by " (os error CODE)", as UTF-8.
std::string windows_error_text(DWORD code);

}  // namespace qw::platform
