#include "tls/openssl_error.hpp"

#include <vector>

#include <openssl/err.h>

namespace qw::tls {

ErrorChain take_openssl_errors(std::string_view fallback) {
  std::vector<std::string> texts;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    texts.emplace_back(buffer);
  }
  if (texts.empty()) return {std::string(fallback), {}};
  ErrorChain chain{texts.back(), {}};
  texts.pop_back();
  chain.causes.assign(texts.rbegin(), texts.rend());
  return chain;
}

}  // namespace qw::tls
