#pragma once
// Reader for PEM text (RFC 7468) that yields the CERTIFICATE sections of a
// bundle. Lines end in line feed or carriage return; text outside sections
// and sections with other labels (keys, revocation lists) are skipped.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qw::text {

// A damaged stretch of the text. The description starts with
// "missing section end marker: ", "illegal section start: " or
// "base64 decode error: ", or is the size limit message.
struct PemDefect {
  std::string description;
};

// One DER certificate or one defect, in the order they occur in the text.
using PemItem = std::variant<std::string, PemDefect>;

// Largest base64 content of one section, in bytes.
inline constexpr std::size_t kMaxPemSectionSize = 10 * 1024 * 1024;

// Reading goes on after a defect, so the caller decides whether one ends the
// whole bundle.
std::vector<PemItem> read_pem_certificates(std::string_view text);

}  // namespace qw::text
