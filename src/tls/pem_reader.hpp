#pragma once
// Reader for PEM text (RFC 7468) that yields the CERTIFICATE sections of a
// bundle. Lines end in line feed or carriage return; text outside sections
// and sections with other labels (keys, revocation lists) are skipped.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qw::tls {

// A damaged stretch of the text. The description starts with
// "missing section end marker: ", "illegal section start: " or
// "base64 decode error: ", or is the size limit message.
struct PemDefect {
  std::string description;

  bool operator==(const PemDefect&) const = default;
};

// One DER certificate or one defect, in the order they occur in the text.
using PemItem = std::variant<std::string, PemDefect>;

// Largest base64 content of one section, in bytes.
inline constexpr std::size_t kMaxPemSectionSize = 10 * 1024 * 1024;

// Reading goes on after a defect, so the caller decides whether one ends the
// whole bundle.
std::vector<PemItem> read_pem_certificates(std::string_view text);

// The same for text handed over in pieces, cut anywhere: a large file can be
// read through one small buffer instead of being held whole. The items are
// those of the whole text.
class PemReader {
 public:
  void feed(std::string_view piece);
  // The items of everything fed so far; the reader starts afresh.
  std::vector<PemItem> finish();

 private:
  enum class State { outside, in_section, skipping_section };

  // Every line of `text` ends in a line end.
  void take_lines(std::string_view text);
  void take_line(std::string_view line);
  void begin_section(std::string_view line);
  void end_section(std::string_view line);
  void take_content(std::string_view line);
  void report_missing_end();
  std::string end_marker() const;

  State state_ = State::outside;
  std::string label_;
  std::string content_;
  // The last piece's text after its last line end.
  std::string partial_line_;
  std::vector<PemItem> items_;
};

}  // namespace qw::tls
