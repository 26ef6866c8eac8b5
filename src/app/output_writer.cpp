#include "app/output_writer.hpp"

#include <optional>

#include "app/usage_text.hpp"
#include "core/redact.hpp"
#include "json/writers.hpp"

namespace qw {
namespace {

ExitStatus stdout_failed(const OutputStreams& streams, std::string_view error_text) {
  auto failure = WaiterError::make(FailureCode::transport_failed,
                                   std::string("cannot write waiter stdout: ").append(error_text));
  return report_failure(streams, std::move(failure), {});
}

// Scrubs every text of a failure document, keys included, at any depth.
void scrub(boost::json::value& value, std::span<const std::string> secrets);

void scrub_object(boost::json::object& object, std::span<const std::string> secrets) {
  bool key_changed = false;
  for (auto& member : object) {
    scrub(member.value(), secrets);
    std::string key{member.key()};
    redact_text(key, secrets);
    key_changed = key_changed || key != member.key();
  }
  if (!key_changed) return;
  boost::json::object rebuilt(object.storage());
  for (auto& member : object) {
    std::string key{member.key()};
    redact_text(key, secrets);
    rebuilt[key] = std::move(member.value());
  }
  object = std::move(rebuilt);
}

void scrub(boost::json::value& value, std::span<const std::string> secrets) {
  if (value.is_string()) {
    std::string text{value.get_string()};
    const std::size_t before = text.size();
    redact_text(text, secrets);
    if (text.size() != before || text != value.get_string()) value = text;
  } else if (value.is_array()) {
    for (auto& element : value.get_array()) scrub(element, secrets);
  } else if (value.is_object()) {
    scrub_object(value.get_object(), secrets);
  }
}

}  // namespace

ExitStatus write_document(const OutputStreams& streams, json::Node document, ExitStatus exit_status) {
  platform::OutputStream& stream = exit_status == ExitStatus::success ? streams.out : streams.err;
  // A large document goes out in pieces while it is written; after the first
  // failed piece nothing more is attempted.
  std::optional<std::string> failure;
  const json::Spill spill = [&](std::string_view text) {
    if (!failure) {
      if (auto written = stream.write_all(text); !written) failure = written.error();
    }
  };
  std::string text;
  json::append_document(text, document, &spill);
  text.push_back('\n');
  spill(text);
  if (!failure) return exit_status;
  if (exit_status == ExitStatus::success) return stdout_failed(streams, *failure);
  return ExitStatus::transport_failure;
}

ExitStatus write_document(const OutputStreams& streams, const boost::json::object& document,
                          ExitStatus exit_status) {
  return write_document(streams, json::Document::from_object(document).root(), exit_status);
}

ExitStatus report_failure(const OutputStreams& streams, WaiterError error,
                            std::span<const std::string> secrets) {
  if (error.exit_status == ExitStatus::usage_error) {
    const std::string_view message = error.message();
    return write_usage_error(streams, error.body.contains("message") &&
                                              error.body.at("message").is_string()
                                          ? message
                                          : "usage error");
  }
  scrub_object(error.body, secrets);
  error.body["status"] = "error";
  return write_document(streams, error.body, error.exit_status);
}

ExitStatus write_usage_error(const OutputStreams& streams, std::string_view message) {
  std::string text{kUsageLine};
  text += "\nquorvalin-wait: error: ";
  text += message;
  text += '\n';
  return streams.err.write_all(text) ? ExitStatus::usage_error : ExitStatus::transport_failure;
}

ExitStatus write_help(const OutputStreams& streams) {
  std::string text{kUsageLine};
  text += kHelpBody;
  text += '\n';
  if (auto written = streams.out.write_all(text); !written) {
    return stdout_failed(streams, written.error());
  }
  return ExitStatus::success;
}

}  // namespace qw
