/*
 * Checks the exact bytes written to each stream and the exit status returned, with in-memory
 * streams in place of the real ones. Success documents and help go to standard output; usage
 * errors, failures and other documents go to standard error. When a write fails, the returned
 * status must change too, so the tests set a failure on one stream and look at both the status and
 * the other stream.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/output_writer.hpp"
#include "app/usage_text.hpp"
#include "json/json.hpp"

namespace qw {
namespace {

// Collects what is written, or refuses every write while failure is set. A refused write leaves
// text as it was, and successive writes are appended.
class FakeStream final : public platform::OutputStream {
 public:
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    if (failure) return std::unexpected(*failure);
    text += bytes;
    return {};
  }
  std::string text;
  std::optional<std::string> failure;
};

class OutputWriterTest : public ::testing::Test {
 protected:
  FakeStream out;
  FakeStream err;
  // Has to follow out and err, because members are initialized in declaration order and this one
  // is built from them.
  OutputStreams streams{out, err};

  // The parse result is dereferenced unchecked, so the text must be valid JSON with an object at
  // the top.
  static boost::json::object object(std::string_view text) { return json::read(text)->as_object(); }
};

TEST_F(OutputWriterTest, HelpGoesToStandardOutputExactly) {
  EXPECT_EQ(write_help(streams), ExitStatus::success);
  EXPECT_EQ(out.text, std::string(kUsageLine) + std::string(kHelpBody) + "\n");
  EXPECT_TRUE(out.text.ends_with("surrounding whitespace.\n"));
  EXPECT_TRUE(out.text.starts_with("usage: quorvalin-wait [-h] --handle HANDLE [--ack ACK] "));
  // The usage line is followed by a blank line, then the description, another blank line and the
  // options.
  EXPECT_NE(out.text.find("\n\nWait for the next quorvalin batch on a subscription.\n\n-h, --help      Show"),
            std::string::npos);
  EXPECT_EQ(err.text, "");
}

TEST_F(OutputWriterTest, UsageErrorGoesToStandardError) {
  EXPECT_EQ(write_usage_error(streams, "unrecognized arguments: x"), ExitStatus::usage_error);
  EXPECT_EQ(err.text, std::string(kUsageLine) + "\nquorvalin-wait: error: unrecognized arguments: x\n");
  EXPECT_EQ(out.text, "");
}

TEST_F(OutputWriterTest, StreamFollowsTheExitStatus) {
  EXPECT_EQ(write_document(streams, object(R"({"status":"events","a":"caf\u00e9"})"), ExitStatus::success),
            ExitStatus::success);
  EXPECT_EQ(out.text, "{\"a\":\"caf\\u00e9\",\"status\":\"events\"}\n");
  EXPECT_EQ(write_document(streams, object(R"({"status":"superseded"})"), ExitStatus::superseded),
            ExitStatus::superseded);
  EXPECT_EQ(err.text, "{\"status\":\"superseded\"}\n");
}

TEST_F(OutputWriterTest, FailingStandardOutputBecomesATransportFailure) {
  // The document is lost, but the reason still reaches standard error as a failure document, and
  // the success status is replaced.
  out.failure = "Broken pipe (os error 32)";
  EXPECT_EQ(write_document(streams, object("{}"), ExitStatus::success), ExitStatus::transport_failure);
  EXPECT_EQ(err.text,
            "{\"code\":\"transport_failed\",\"message\":\"cannot write waiter stdout: Broken pipe (os "
            "error 32)\",\"status\":\"error\"}\n");
  // The stream appends, so without clearing it the prefix check below would pass on the document
  // of the first call.
  err.text.clear();
  EXPECT_EQ(write_help(streams), ExitStatus::transport_failure);
  EXPECT_TRUE(err.text.starts_with("{\"code\":\"transport_failed\",\"message\":\"cannot write waiter stdout"));
}

TEST_F(OutputWriterTest, FailingStandardErrorEndsWithSeven) {
  // With standard error gone nothing can be reported, so the status alone tells of it and
  // overrides the one that the usage error or config failure would have given.
  err.failure = "Bad file descriptor";
  EXPECT_EQ(write_usage_error(streams, "x"), ExitStatus::transport_failure);
  EXPECT_EQ(report_failure(streams, WaiterError::make(FailureCode::config_failed, "m"), {}),
            ExitStatus::transport_failure);
}

TEST_F(OutputWriterTest, FailureDocumentsAreSortedWithStatusError) {
  WaiterError tool_error;
  // The body's own "status" of "x" must be replaced by "error", while extra members such as
  // "limit" are kept.
  tool_error.body = object(R"({"message":"m","code":"batch_exceeds_bounds","limit":3,"status":"x"})");
  tool_error.exit_status = ExitStatus::batch_exceeds_bounds;
  EXPECT_EQ(report_failure(streams, tool_error, {}), ExitStatus::batch_exceeds_bounds);
  EXPECT_EQ(err.text, "{\"code\":\"batch_exceeds_bounds\",\"limit\":3,\"message\":\"m\",\"status\":\"error\"}\n");
}

TEST_F(OutputWriterTest, StatusTwoFailuresAreWrittenAsUsageAndNotScrubbed) {
  // The secret occurs in the message on purpose: the expected text still shows "--handle" in full.
  const std::vector<std::string> secrets{"--handle"};
  EXPECT_EQ(report_failure(streams,
                           WaiterError::make(FailureCode::usage_error,
                                             "the following arguments are required: --handle"),
                           secrets),
            ExitStatus::usage_error);
  EXPECT_EQ(err.text, std::string(kUsageLine) +
                          "\nquorvalin-wait: error: the following arguments are required: --handle\n");
}

TEST_F(OutputWriterTest, SecretsAreScrubbedFromEveryTextOfAFailure) {
  WaiterError error = WaiterError::make(FailureCode::jsonrpc_error, "token s3cret here");
  error.body["details"] = json::read(R"({"echo":["Bearer s3cret"],"s3cret":"x"})").value();
  // The empty secret must be skipped. The longer secret comes before the one it contains: with
  // "s3cret" replaced first, "Bearer s3cret" would become "Bearer [redacted]" and no longer match.
  const std::vector<std::string> secrets{"", "Bearer s3cret", "s3cret"};
  EXPECT_EQ(report_failure(streams, error, secrets), ExitStatus::failure);
  // Member names are scrubbed as well, and sorting uses the scrubbed name: "[redacted]" comes
  // before "echo", where "s3cret" would have come after it.
  EXPECT_EQ(err.text,
            "{\"code\":\"jsonrpc_error\",\"details\":{\"[redacted]\":\"x\",\"echo\":[\"[redacted]\"]},"
            "\"message\":\"token [redacted] here\",\"status\":\"error\"}\n");
}

}  // namespace
}  // namespace qw
