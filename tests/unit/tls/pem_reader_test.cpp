#include "tls/pem_reader.hpp"

#include <gtest/gtest.h>

#include "support/row_name.hpp"

namespace qw::tls {
namespace {

// Items rendered as text: a certificate as "der:" and its bytes (or its size
// when long), a defect as its description.
std::vector<std::string> render(const std::vector<PemItem>& items) {
  std::vector<std::string> rendered;
  for (const auto& item : items) {
    if (const auto* der = std::get_if<std::string>(&item)) {
      rendered.push_back("der:" + (der->size() <= 16 ? *der : std::to_string(der->size()) + " bytes"));
    } else {
      rendered.push_back(std::get<PemDefect>(item).description);
    }
  }
  return rendered;
}

struct PemCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

void PrintTo(const PemCase& row, std::ostream* out) { *out << row.name; }

class PemReaderTest : public ::testing::TestWithParam<PemCase> {};

TEST_P(PemReaderTest, YieldsCertificatesAndDefectsInFileOrder) {
  EXPECT_EQ(render(read_pem_certificates(GetParam().text)), GetParam().expected);
}

// A file read through a buffer comes in pieces cut anywhere: within a line,
// at a line end, between "\r" and "\n".
TEST_P(PemReaderTest, PiecesCutAnywhereGiveTheItemsOfTheWholeText) {
  const std::string_view text = GetParam().text;
  PemReader reader;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    reader.feed(text.substr(0, cut));
    reader.feed(text.substr(cut));
    EXPECT_EQ(render(reader.finish()), GetParam().expected) << "cut at " << cut;
  }
  for (const char c : text) reader.feed(std::string_view(&c, 1));
  EXPECT_EQ(render(reader.finish()), GetParam().expected) << "byte by byte";
}

// "YWJj" is "abc", "ZGVm" is "def", "Zw==" is "g".
INSTANTIATE_TEST_SUITE_P(
    Sections, PemReaderTest,
    ::testing::Values(
        PemCase{"two_certificates_with_text_around",
                "subject=CN x\n-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\nnotes\n"
                "-----BEGIN CERTIFICATE-----\nZGVm\nZw==\n-----END CERTIFICATE-----\n",
                {"der:abc", "der:defg"}},
        PemCase{"crlf_cr_and_trailing_blanks",
                "-----BEGIN CERTIFICATE-----  \r\nYW Jj\t\r\n-----END CERTIFICATE----- \r"
                "-----BEGIN CERTIFICATE-----\rZGVm\r-----END CERTIFICATE-----",
                {"der:abc", "der:def"}},
        PemCase{"other_labels_skipped_unread",
                "-----BEGIN PRIVATE KEY-----\n%%%%\n-----END PRIVATE KEY-----\n"
                "-----BEGIN X509 CRL-----\nYWJj\n-----END X509 CRL-----\n"
                "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n",
                {"der:abc"}},
        PemCase{"empty_text", "", {}},
        PemCase{"start_without_five_hyphens",
                "-----BEGIN CERTIFICATE----\nYWJj\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE------\n-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n",
                {"illegal section start: \"-----BEGIN CERTIFICATE----\"",
                 "illegal section start: \"-----BEGIN CERTIFICATE------\"", "der:abc"}},
        PemCase{"missing_end_at_end_of_text", "-----BEGIN CERTIFICATE-----\nYWJj\n",
                {"missing section end marker: \"-----END CERTIFICATE-----\""}},
        PemCase{"missing_end_of_a_key_section", "-----BEGIN EC PRIVATE KEY-----\nYWJj\n",
                {"missing section end marker: \"-----END EC PRIVATE KEY-----\""}},
        PemCase{"new_section_before_the_end",
                "-----BEGIN CERTIFICATE-----\nYWJj\n-----BEGIN CERTIFICATE-----\nZGVm\n-----END CERTIFICATE-----\n",
                {"missing section end marker: \"-----END CERTIFICATE-----\"", "der:def"}},
        PemCase{"end_marker_of_another_label",
                "-----BEGIN CERTIFICATE-----\nYWJj\n-----END PRIVATE KEY-----\n"
                "-----BEGIN CERTIFICATE-----\nZGVm\n-----END CERTIFICATE-----\n",
                {"missing section end marker: \"-----END CERTIFICATE-----\"", "der:def"}},
        PemCase{"bad_base64_then_good_section",
                "-----BEGIN CERTIFICATE-----\nYW%j\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nYWJjZA\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nYW==YWJj\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nYWJjZ===\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nZGVm\n-----END CERTIFICATE-----\n",
                {"base64 decode error: invalid character '%' at offset 2",
                 "base64 decode error: invalid length 6, not a multiple of 4",
                 "base64 decode error: invalid padding at offset 2",
                 "base64 decode error: invalid padding at offset 5", "der:def"}},
        PemCase{"control_bytes_are_escaped_in_descriptions",
                std::string("-----BEGIN CERTIFICATE-\x01\n"
                            "-----BEGIN CERTIFICATE-----\nYWJ\x7f\n-----END CERTIFICATE-----\n"),
                {"illegal section start: \"-----BEGIN CERTIFICATE-\\x01\"",
                 "base64 decode error: invalid byte \"\\x7f\" at offset 3"}}),
    test::row_name);

TEST(PemReaderLimits, OversizedSectionIsOneDefectAndReadingGoesOn) {
  const std::string line(64, 'A');
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t content = 0; content <= kMaxPemSectionSize; content += line.size()) text += line + "\n";
  text += "-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(render(read_pem_certificates(text)),
            (std::vector<std::string>{"PEM section exceeds maximum allowed size of 10 MB", "der:abc"}));
}

TEST(PemReaderLimits, SectionAtTheLimitIsDecoded) {
  const std::string content(kMaxPemSectionSize, 'A');
  const std::string text = "-----BEGIN CERTIFICATE-----\n" + content + "\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(render(read_pem_certificates(text)),
            std::vector<std::string>{"der:" + std::to_string(kMaxPemSectionSize / 4 * 3) + " bytes"});
}

}  // namespace
}  // namespace qw::tls
