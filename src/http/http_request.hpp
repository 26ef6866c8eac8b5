#pragma once
// The one HTTP request of a run, complete before any connection is opened.

#include <string>
#include <vector>

namespace qw::http {

struct HttpHeader {
  std::string name;   // lower case, sent as given
  std::string value;  // sent byte for byte
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "POST";
  std::string target;
  std::vector<HttpHeader> headers;  // in sending order; Content-Length comes last, added when sent
  std::string body;
};

}  // namespace qw::http
