#include "http/call_endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/ssl.h>

#include "scripted_server.hpp"
#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"
#include "support/temporary_directory.hpp"
#include "support/test_certificates.hpp"

namespace qw::http {
namespace {

namespace asio = boost::asio;
using test::ScriptedServer;
using test::ServerScript;

using CallResult = std::expected<json::Document, WaiterError>;

constexpr std::string_view kResponse = R"({"id":2,"result":{"structuredContent":{"status":"superseded"}}})";

// The length is computed from the body, so the client can tell where the reply ends even if the
// connection stays open.
std::string ok_reply() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kResponse.size()) +
         "\r\n\r\n" + std::string(kResponse);
}

// The fields are set before the URL is built, because authority() depends on them. The empty
// sensitive values must have no effect on a message; replacing an empty string would garble the
// texts checked below.
Endpoint endpoint_for(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Endpoint endpoint;
  endpoint.scheme = std::move(scheme);
  endpoint.host = std::move(host);
  endpoint.port = port;
  endpoint.target = "/mcp";
  endpoint.url = endpoint.scheme + "://" + endpoint.authority() + "/mcp";
  endpoint.sensitive_values = {endpoint.url, "", "", ""};
  return endpoint;
}

HttpRequest request_for(const Endpoint& endpoint) {
  HttpRequest request;
  request.target = endpoint.target;
  request.headers = {{"host", endpoint.authority(), false}, {"content-type", "application/json", false}};
  request.body = R"({"jsonrpc":"2.0","id":2})";
  return request;
}

// Runs one call, with the scripted server (if any) on the same loop.
CallResult call(asio::io_context& io, const Endpoint& endpoint, const std::optional<std::string>& ca_file = {},
                const platform::Environment& environment = platform::MapEnvironment{}) {
  // The request is held in a local variable because the coroutine refers to it until the call
  // ends.
  const auto request = request_for(endpoint);
  std::optional<CallResult> result;
  // The coroutine reaches the locals through a closure that lives until the end of this statement,
  // so it has to finish inside run_until_done.
  test::run_until_done(io, [&]() -> asio::awaitable<void> {
    result = co_await call_endpoint(endpoint, ca_file, request, environment);
  }());
  // Throws if the loop ended without a result, so an unfinished call cannot pass for an empty one.
  return std::move(result).value();
}

// A port on which nothing listens: taken from the system, then released.
std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  return acceptor.local_endpoint().port();
}

// A success is turned into text as well, so a test that expected a failure shows the reply it got
// instead.
std::string error_text(const CallResult& result) {
  return result ? "no failure: " + boost::json::serialize(result->root().to_value()) : std::string(result.error().message());
}

// The two addresses differ in form for IPv6: a URL host has brackets, while make_address takes the
// address without them.
struct PlainHostCase {
  const char* name;
  std::string host;  // as the endpoint holds it
  std::string listen_on;
};

void PrintTo(const PlainHostCase& row, std::ostream* out) { *out << row.name; }

class PlainHostTest : public ::testing::TestWithParam<PlainHostCase> {};

TEST_P(PlainHostTest, ReachesTheServerByNameOrAddress) {
  const auto& [name, host, listen_on] = GetParam();
  asio::io_context io;
  // The server is created first because the endpoint needs the port it was given.
  ScriptedServer server{io, {{ok_reply()}}, asio::ip::make_address(listen_on)};
  const auto endpoint = endpoint_for("http", host, server.endpoint().port());
  const auto result = call(io, endpoint);
  ASSERT_TRUE(result) << host << ": " << error_text(result);
  EXPECT_EQ(boost::json::serialize(result->root().to_value()), boost::json::serialize(boost::json::parse(kResponse)));
  // The host header must come first and carry the authority, port included.
  EXPECT_TRUE(server.received().starts_with("POST /mcp HTTP/1.1\r\nhost: " + endpoint.authority() + "\r\n"))
      << server.received();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PlainHostTest,
    ::testing::Values(
        PlainHostCase{"name", "localhost", "127.0.0.1"},
        PlainHostCase{"ipv4", "127.0.0.1", "127.0.0.1"},
        PlainHostCase{"ipv6", "[::1]", "::1"}),
    test::row_name);

using RefusingHostCase = test::NamedValue<std::string>;

class RefusedConnectionTest : public ::testing::TestWithParam<RefusingHostCase> {};

TEST_P(RefusedConnectionTest, ConnectionFailuresAreTransportFailures) {
  asio::io_context io;
  const auto result = call(io, endpoint_for("http", GetParam().value, closed_port()));
  EXPECT_THAT(result, test::IsFailure("transport_failed", ExitStatus::transport_failure,
                                      "TCP connection failed: Connection refused"));
}

INSTANTIATE_TEST_SUITE_P(CallEndpointTest, RefusedConnectionTest,
                         ::testing::Values(RefusingHostCase{"address", "127.0.0.1"},
                                           RefusingHostCase{"name", "localhost"}),
                         test::row_name);

TEST(CallEndpointTest, UnknownHostIsATransportFailure) {
  asio::io_context io;
  const auto unknown = call(io, endpoint_for("http", "nonexistent.invalid", 80));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(error_text(unknown).starts_with("TCP connection failed: ")) << error_text(unknown);
}

struct UnusableEndpointCase {
  const char* name;
  Endpoint endpoint;
  std::string message;
};

void PrintTo(const UnusableEndpointCase& row, std::ostream* out) { *out << row.name; }

class UnusableEndpointTest : public ::testing::TestWithParam<UnusableEndpointCase> {};

TEST_P(UnusableEndpointTest, EndpointWithoutHostOrUsablePortIsRefusedBeforeConnecting) {
  asio::io_context io;
  const auto result = call(io, GetParam().endpoint);
  ASSERT_FALSE(result);
  // Such an endpoint is reported as protocol_failed, unlike the refused connections above, which
  // are transport_failed.
  EXPECT_EQ(result.error().code(), "protocol_failed");
  EXPECT_EQ(result.error().message(), GetParam().message);
}

// The second row gives no port, and ftp is not a scheme with a default one here, so no port can be
// chosen.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, UnusableEndpointTest,
    ::testing::Values(
        UnusableEndpointCase{"without_host", endpoint_for("http", "", 80), "invalid MCP endpoint"},
        UnusableEndpointCase{"unknown_scheme", endpoint_for("ftp", "127.0.0.1", std::nullopt), "invalid MCP port"}),
    test::row_name);

// Whatever stage fails, its message leaves the call with the endpoint's
// sensitive values replaced; code and exit status stay.
TEST(CallEndpointTest, FailureMessagesAreScrubbed) {
  {
    asio::io_context io;
    ScriptedServer server{io, {{"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}}};
    auto endpoint = endpoint_for("http", "127.0.0.1", server.endpoint().port());
    // The value matches inside the status, so "HTTP 503" becomes "HTTP [redacted]3". Replacement
    // works on any part of the text, not on whole words.
    endpoint.sensitive_values.push_back("50");
    const auto result = call(io, endpoint);
    EXPECT_THAT(result, test::IsFailure("transport_failed", ExitStatus::transport_failure, "HTTP [redacted]3"));
  }
  {
    asio::io_context io;
    auto endpoint = endpoint_for("http", "127.0.0.1", closed_port());
    endpoint.sensitive_values.push_back("refused");
    EXPECT_EQ(error_text(call(io, endpoint)), "TCP connection failed: Connection [redacted]");
  }
  {
    // The TLS configuration comes before any lookup: the unresolvable name is never looked up.
    asio::io_context io;
    auto endpoint = endpoint_for("https", "nonexistent.invalid", std::nullopt);
    endpoint.sensitive_values.push_back("secret-dir");
    // Only the sensitive part of the path is replaced, so the message still shows which file could
    // not be read.
    const auto result = call(io, endpoint, "/nonexistent/secret-dir/ca.pem");
    EXPECT_TRUE(error_text(result).starts_with("cannot read CA bundle /nonexistent/[redacted]/ca.pem: "))
        << error_text(result);
  }
}

TEST(CallEndpointTest, CaFileIsNotReadForPlainHttp) {
  asio::io_context io;
  ScriptedServer server{io, {{ok_reply()}}};
  // The CA path does not exist, so the call can succeed only if the file is never opened.
  EXPECT_TRUE(call(io, endpoint_for("http", "127.0.0.1", server.endpoint().port()), "/nonexistent/ca.pem"));
}

// A TLS server for "localhost" whose chain ends at the test root.
class TlsServerContext {
 public:
  explicit TlsServerContext(const test::TestCertificate& leaf) : context_(asio::ssl::context::tls_server) {
    const auto& pki = test::test_pki();
    // The leaf goes in first because the chain certificate is attached to the context's current
    // certificate. OpenSSL takes its own references here, so the test certificates keep theirs.
    // The root is not sent; the client gets it from its CA file.
    SSL_CTX* native = context_.native_handle();
    SSL_CTX_use_certificate(native, leaf.certificate());
    SSL_CTX_add1_chain_cert(native, pki.intermediate.certificate());
    SSL_CTX_use_PrivateKey(native, leaf.key());
  }
  // The pointer stays owned by this object, which therefore has to outlive the server that uses
  // it.
  asio::ssl::context* get() { return &context_; }

 private:
  asio::ssl::context context_;
};

TEST(CallEndpointTest, HttpsRunsTheExchangeOverTls) {
  TlsServerContext tls{test::test_pki().localhost};
  const test::TemporaryDirectory directory;
  const std::string root = directory.write("root.pem", test::test_pki().root.pem()).string();
  asio::io_context io;
  // The connection stays open after the reply, so the client has to finish by the content length
  // and cannot wait for the server to close.
  ScriptedServer server{io, ServerScript{.reply = {ok_reply()}, .after = test::AfterReply::hold_open, .tls = tls.get()}};
  const auto endpoint = endpoint_for("https", "localhost", server.endpoint().port());
  const auto result = call(io, endpoint, root);
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_TRUE(server.received().starts_with("POST /mcp HTTP/1.1\r\nhost: localhost:")) << server.received();
}

TEST(CallEndpointTest, TlsHandshakeFailures) {
  const test::TemporaryDirectory directory;
  const std::string root = directory.write("root.pem", test::test_pki().root.pem()).string();
  {
    // The certificate names another host: the verifier's reason follows.
    TlsServerContext tls{test::test_pki().wrong_name};
    asio::io_context io;
    ScriptedServer server{io, ServerScript{.reply = {ok_reply()}, .tls = tls.get()}};
    const auto text = error_text(call(io, endpoint_for("https", "localhost", server.endpoint().port()), root));
    // The general text is followed by the verifier's reason. Its position is left open, so that
    // other details may stand between them.
    EXPECT_TRUE(text.starts_with("TLS handshake failed: ")) << text;
    EXPECT_NE(text.find("hostname mismatch"), std::string::npos) << text;
  }
  {
    // A server that speaks plain HTTP.
    asio::io_context io;
    // The client opens with TLS, not with an HTTP request, so the server sends its plain reply
    // without waiting for one.
    ScriptedServer server{io, ServerScript{.reply = {ok_reply()}, .reply_at_once = true}};
    const auto text = error_text(call(io, endpoint_for("https", "127.0.0.1", server.endpoint().port()), root));
    EXPECT_TRUE(text.starts_with("TLS handshake failed: ")) << text;
  }
}

}  // namespace
}  // namespace qw::http
