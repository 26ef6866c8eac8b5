#pragma once
// Writes the one thing a run ends with and returns the exit status: the help,
// a usage error, a success document or a failure document.

#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "core/waiter_error.hpp"
#include "json/document.hpp"
#include "platform/standard_stream.hpp"

namespace qw {

struct OutputStreams {
  platform::OutputStream& out;
  platform::OutputStream& err;
};

// The document on standard output when the status is success, else on
// standard error; a failing standard output becomes "cannot write waiter
// stdout" (a transport failure).
ExitStatus write_document(const OutputStreams& streams, json::Node document, ExitStatus exit_status);
ExitStatus write_document(const OutputStreams& streams, const boost::json::object& document,
                          ExitStatus exit_status);

// A usage error: the usage text with the message. Otherwise the failure document,
// with "status":"error" and every secret scrubbed from all its texts.
ExitStatus report_failure(const OutputStreams& streams, WaiterError error,
                          std::span<const std::string> secrets);

ExitStatus write_usage_error(const OutputStreams& streams, std::string_view message);

ExitStatus write_help(const OutputStreams& streams);

}  // namespace qw
