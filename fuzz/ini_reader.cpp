// The INI reader and the interpolation of every setting the program reads.
#include <string_view>

#include "config/ini_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto document = qw::config::parse_ini_config(content, "fuzz.ini");
  if (!document) return 0;
  for (const auto key : {"handle", "ack", "max_events", "max_bytes", "url", "ca_file", "token_env"}) {
    (void)qw::config::config_setting(&*document, key);
  }
  return 0;
}
