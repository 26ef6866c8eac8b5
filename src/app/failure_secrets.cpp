#include "app/failure_secrets.hpp"

namespace qw {
namespace {

std::optional<std::string> usable_text(const platform::Environment& environment,
                                       std::string_view name) {
  auto value = environment.get(name);
  if (!value || !value->valid_unicode || value->bytes.empty()) return std::nullopt;
  return std::move(value->bytes);
}

}  // namespace

std::vector<std::string> failure_secrets(const platform::Environment& environment) {
  std::vector<std::string> secrets;
  if (auto token = usable_text(environment, "QUORVALIN_TOKEN")) secrets.push_back(*token);
  if (const auto name = usable_text(environment, "QUORVALIN_TOKEN_ENV")) {
    if (auto token = usable_text(environment, *name)) secrets.push_back(*token);
  }
  return secrets;
}

}  // namespace qw
