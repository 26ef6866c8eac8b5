// The command line: arguments separated by NUL bytes, with and without a
// handle in the environment.
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "platform/environment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  (void)qw::cli::parse_command_line(arguments, qw::platform::MapEnvironment{});
  qw::platform::MapEnvironment with_handle;
  with_handle.set("QUORVALIN_HANDLE", "sub_1");
  (void)qw::cli::parse_command_line(arguments, with_handle);
  return 0;
}
