// Starts a program the way a Windows parent can and a POSIX one cannot: with
// arguments and environment values that are not valid UTF-16, or without a
// standard handle at all.
//
//   qw-launch [--env NAME=VALUE]... [--without in|out|err]... -- PROGRAM [ARGUMENT]...
//
// Arguments and values are written with \uXXXX escapes for single UTF-16 code
// units (so "\uD800" is an unpaired surrogate) and "\\" for a backslash. The
// program gets this process's standard streams (a null handle for each one
// named by --without) and its environment plus the given variables. Exits
// with the program's status.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring unescape(const std::wstring& text) {
  std::wstring result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\') {
      result += L'\\';
      ++i;
    } else if (text[i] == L'\\' && i + 5 < text.size() && text[i + 1] == L'u') {
      result += static_cast<wchar_t>(std::wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16));
      i += 5;
    } else {
      result += text[i];
    }
  }
  return result;
}

// One argument quoted so that the C runtime's splitting gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

// This process's environment with `overrides` applied, as a block for CreateProcessW.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& overrides) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring line = entry;
    // Entries such as "=C:=C:\" start with '='.
    const std::size_t equals = line.find(L'=', 1);
    if (equals != std::wstring::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : overrides) variables[name] = value;
  std::wstring block;
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  return block + L'\0';
}

HANDLE inheritable(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

int usage() {
  std::fputs("usage: qw-launch [--env NAME=VALUE]... [--without in|out|err]... -- PROGRAM [ARGUMENT]...\n", stderr);
  return 120;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::map<std::wstring, std::wstring> overrides;
  bool without_input = false;
  bool without_output = false;
  bool without_error = false;
  int index = 1;
  for (; index < count; ++index) {
    const std::wstring argument = arguments[index];
    if (argument == L"--") break;
    if (argument == L"--env" && index + 1 < count) {
      const std::wstring assignment = arguments[++index];
      const std::size_t equals = assignment.find(L'=');
      if (equals == std::wstring::npos) return usage();
      overrides[assignment.substr(0, equals)] = unescape(assignment.substr(equals + 1));
    } else if (argument == L"--without" && index + 1 < count) {
      const std::wstring stream = arguments[++index];
      if (stream == L"in") {
        without_input = true;
      } else if (stream == L"out") {
        without_output = true;
      } else if (stream == L"err") {
        without_error = true;
      } else {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (index + 1 >= count) return usage();
  std::wstring command_line;
  for (int i = index + 1; i < count; ++i) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quoted(unescape(arguments[i]));
  }
  LocalFree(arguments);

  const HANDLE input = inheritable(GetStdHandle(STD_INPUT_HANDLE));
  const HANDLE output = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  const HANDLE error = inheritable(GetStdHandle(STD_ERROR_HANDLE));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = without_input ? nullptr : input;
  startup.hStdOutput = without_output ? nullptr : output;
  startup.hStdError = without_error ? nullptr : error;
  std::wstring environment = environment_block(overrides);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &process)) {
    std::fprintf(stderr, "qw-launch: CreateProcessW failed (%lu)\n", GetLastError());
    return 121;
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
