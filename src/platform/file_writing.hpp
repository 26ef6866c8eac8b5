#pragma once
// What the files the platform layer writes share: writing every byte to an
// open file, and the wording of a failure ("cannot write: No space left on
// device (os error 28)").

#include <expected>
#include <string_view>

#include "base/error_chain.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qw::platform {

#ifdef _WIN32
using NativeFile = HANDLE;
// `what`, then the text of GetLastError().
ErrorChain file_error(std::string_view what);
#else
using NativeFile = int;
// `what`, then the text of the error `code`.
ErrorChain file_error(std::string_view what, int code);
#endif

[[nodiscard]] std::expected<void, ErrorChain> write_whole(NativeFile file, std::string_view bytes);

}  // namespace qw::platform
