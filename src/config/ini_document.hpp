#pragma once
// The parsed INI configuration file and its one lookup.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/waiter_error.hpp"

namespace qw::config {

using OptionMap = std::unordered_map<std::string, std::string>;

struct IniDocument {
  std::string path;  // as supplied; every message ends with " in " + path
  OptionMap defaults;  // options of every DEFAULT block, names lower-cased
  std::unordered_map<std::string, OptionMap> sections;  // names exactly as written
};

// Reads and parses the file at `path` (UTF-8 text of the path as supplied).
[[nodiscard]] std::expected<IniDocument, WaiterError> load_ini_config(std::string_view path);

// Parses the bytes of a file already in memory (a leading UTF-8 byte-order
// mark is dropped, anything but UTF-8 is refused); `path` is only used in
// messages.
[[nodiscard]] std::expected<IniDocument, WaiterError> parse_ini_config(std::string_view content,
                                                         std::string_view path);

// Looks `key` up in the section "quorvalin" (DEFAULT behind it) and expands
// its references. nullopt when there is no document, no such section, no such
// option, or the expanded value is empty.
[[nodiscard]] std::expected<std::optional<std::string>, WaiterError> config_setting(const IniDocument* document,
                                                                      std::string_view key);

// The quoted form of a name in configuration messages: "na\"me", "\t", "\u{a0}".
std::string quote_for_message(std::string_view name);

}  // namespace qw::config
