#include "http/error_code_chain.hpp"

#include <boost/asio/ssl/error.hpp>

#include "tls/openssl_error.hpp"

namespace qw::http {

ErrorChain error_code_chain(const boost::system::error_code& error) {
  // The TLS library's codes are worded with its own texts.
  if (error.category() == boost::asio::error::get_ssl_category()) tls::load_openssl_error_texts();
  return {error.message(), {}};
}

}  // namespace qw::http
