#pragma once
// How the development server names itself to clients.

#include <string_view>

namespace qw::devserver {

inline constexpr std::string_view server_name = "quorvalin-devserver";
inline constexpr std::string_view server_version = QW_DEVSERVER_VERSION;
// Offered in "initialize" when the client names no version of its own.
inline constexpr std::string_view protocol_version = "2026-07-28";

}  // namespace qw::devserver
