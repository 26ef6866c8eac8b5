/*
 * Looks variables up as UTF-16 and returns them as bytes, asking Windows first for the size and
 * then for the value.
 */
#include <windows.h>

#include "platform/environment.hpp"
#include "platform/wide_text_windows.hpp"

namespace qw::platform {
namespace {

class WindowsEnvironment final : public Environment {
 public:
  std::optional<EnvironmentValue> get(std::string_view name) const override {
    const std::wstring wide_name = wide_from_utf8(name);
    // Cleared so that an ERROR_ENVVAR_NOT_FOUND left by an earlier call is not taken for this
    // one's answer.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return EnvironmentValue{"", true};
    }
    // The first size counts the terminating NUL, the second does not: "abc" gives 4, then 3, and
    // an empty value 1, then 0.
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(size);
    return EnvironmentValue::from_bytes(wtf8_from_wide(value));
  }
};

}  // namespace

const Environment& process_environment() {
  static const WindowsEnvironment environment;
  return environment;
}

}  // namespace qw::platform
