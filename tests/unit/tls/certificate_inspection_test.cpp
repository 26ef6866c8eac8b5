#include "tls/certificate_inspection.hpp"

#include <gtest/gtest.h>

#include "support/row_name.hpp"
#include "support/test_certificates.hpp"
#include "tls/lazy_certificate.hpp"

namespace qw::tls {
namespace {

// DER element with the shortest length form, or with a fixed number of long-form length bytes.
std::string element(unsigned char tag, const std::string& contents, int long_length_bytes = 0) {
  std::string out(1, static_cast<char>(tag));
  std::size_t size = contents.size();
  int length_bytes = long_length_bytes;
  if (length_bytes == 0 && size >= 0x80) {
    for (std::size_t rest = size; rest != 0; rest >>= 8) ++length_bytes;
  }
  if (length_bytes == 0) {
    out += static_cast<char>(size);
  } else {
    out += static_cast<char>(0x80 | length_bytes);
    for (int index = length_bytes - 1; index >= 0; --index) out += static_cast<char>((size >> (8 * index)) & 0xff);
  }
  return out + contents;
}

std::string sequence(std::initializer_list<std::string> elements) {
  std::string contents;
  for (const auto& part : elements) contents += part;
  return element(0x30, contents);
}

std::string oid(std::string_view bytes) { return element(0x06, std::string(bytes)); }

const std::string kServerAuth = oid("\x2b\x06\x01\x05\x05\x07\x03\x01");
const std::string kClientAuth = oid("\x2b\x06\x01\x05\x05\x07\x03\x02");
const std::string kAnyUsage = oid(std::string_view("\x55\x1d\x25\x00", 4));
const std::string kExtendedKeyUsageOid = oid("\x55\x1d\x25");
const std::string kBasicConstraintsOid = oid("\x55\x1d\x13");

std::string name(const std::string& common_name) {
  return sequence({element(0x31, sequence({oid("\x55\x04\x03"), element(0x0c, common_name)}))});
}

std::string extension(const std::string& id, const std::string& value, bool critical = false) {
  return sequence({id, critical ? element(0x01, "\xff") : "", element(0x04, value)});
}

std::string usages(std::initializer_list<std::string> purposes) { return sequence(purposes); }

std::string extensions(std::initializer_list<std::string> items) { return element(0xA3, sequence(items)); }

struct Fields {
  std::string version = element(0xA0, element(0x02, "\x02"));
  std::string serial = element(0x02, "\x01");
  std::string algorithm = sequence({oid("\x2a\x86\x48\xce\x3d\x04\x03\x02")});
  std::string issuer = name("Test");
  std::string validity = sequence({});
  std::string subject = name("Test");
  std::string key = sequence({});
  std::string optional;  // unique identifiers, extensions
};

std::string to_be_signed(const Fields& fields) {
  return sequence({fields.version, fields.serial, fields.algorithm, fields.issuer, fields.validity, fields.subject,
                   fields.key, fields.optional});
}

std::string certificate(const Fields& fields) {
  return sequence({to_be_signed(fields), fields.algorithm, element(0x03, std::string(1, '\0'))});
}

Fields with(void (*change)(Fields&)) {
  Fields fields;
  change(fields);
  return fields;
}

struct InspectionCase {
  const char* name;
  std::string der;
  std::optional<CertificateInspection> expected;  // nullopt: malformed
};

void PrintTo(const InspectionCase& row, std::ostream* out) { *out << row.name; }

class InspectCertificateTest : public ::testing::TestWithParam<InspectionCase> {};

TEST_P(InspectCertificateTest, ReportsSelfIssuedAndServerAuthOrMalformed) {
  const auto inspection = inspect_certificate(GetParam().der);
  ASSERT_EQ(inspection.has_value(), GetParam().expected.has_value());
  if (!inspection) return;
  EXPECT_EQ(inspection->self_issued, GetParam().expected->self_issued);
  EXPECT_EQ(inspection->usable_for_server_auth, GetParam().expected->usable_for_server_auth);
}

TEST(InspectCertificate, ReportsTheSubjectNameEncoding) {
  const std::string der = certificate(with([](Fields& f) {
    f.issuer = name("Issuer");
    f.subject = element(0x30, name("Subject").substr(2), 1);  // long-form length kept
  }));
  const auto inspection = inspect_certificate(der);
  ASSERT_TRUE(inspection.has_value());
  EXPECT_EQ(inspection->subject, element(0x30, name("Subject").substr(2), 1));
}

constexpr CertificateInspection kSelfIssuedUsable{.self_issued = true, .usable_for_server_auth = true, .subject = {}};
constexpr CertificateInspection kSelfIssuedUnusable{.self_issued = true, .usable_for_server_auth = false, .subject = {}};
constexpr CertificateInspection kIssuedUsable{.self_issued = false, .usable_for_server_auth = true, .subject = {}};

INSTANTIATE_TEST_SUITE_P(
    Wellformed, InspectCertificateTest,
    ::testing::Values(
        InspectionCase{"no_extensions", certificate({}), kSelfIssuedUsable},
        InspectionCase{"other_issuer", certificate(with([](Fields& f) { f.issuer = name("Issuer"); })),
                       kIssuedUsable},
        // Same name, but its length in the long form: the encodings differ.
        InspectionCase{"issuer_encoded_differently",
                       certificate(with([](Fields& f) {
                         f.issuer = element(0x30, name("Test").substr(2), 1);
                       })),
                       kIssuedUsable},
        InspectionCase{"no_version", certificate(with([](Fields& f) { f.version.clear(); })), kSelfIssuedUsable},
        InspectionCase{"long_form_lengths",
                       certificate(with([](Fields& f) {
                         f.serial = element(0x02, "\x01", 4);
                         f.optional = element(0xA3, element(0x30, extension(kExtendedKeyUsageOid, usages({kServerAuth})), 2));
                       })),
                       kSelfIssuedUsable},
        InspectionCase{"server_auth",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, usages({kClientAuth, kServerAuth}))});
                       })),
                       kSelfIssuedUsable},
        InspectionCase{"any_usage_marked_critical",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, usages({kAnyUsage}), true)});
                       })),
                       kSelfIssuedUsable},
        InspectionCase{"client_auth_only",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, usages({kClientAuth}))});
                       })),
                       kSelfIssuedUnusable},
        InspectionCase{"empty_usage_list",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, usages({}))});
                       })),
                       kSelfIssuedUnusable},
        InspectionCase{"server_auth_prefix_is_not_server_auth",
                       certificate(with([](Fields& f) {
                         f.optional = extensions(
                             {extension(kExtendedKeyUsageOid, usages({oid("\x2b\x06\x01\x05\x05\x07\x03\x01\x01")}))});
                       })),
                       kSelfIssuedUnusable},
        InspectionCase{"second_usage_extension_without_server_auth",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, usages({kServerAuth})),
                                                  extension(kExtendedKeyUsageOid, usages({kClientAuth}))});
                       })),
                       kSelfIssuedUnusable},
        InspectionCase{"unique_ids_and_opaque_other_extensions",
                       certificate(with([](Fields& f) {
                         f.optional = element(0x81, "\x07") + element(0x82, "\x07") +
                                      extensions({extension(kBasicConstraintsOid, "\xff\xff"),
                                                  extension(kExtendedKeyUsageOid, usages({kServerAuth}))});
                       })),
                       kSelfIssuedUsable}),
    test::row_name);

INSTANTIATE_TEST_SUITE_P(
    Malformed, InspectCertificateTest,
    ::testing::Values(
        InspectionCase{"empty", "", std::nullopt},
        InspectionCase{"not_a_sequence", element(0x31, certificate({}).substr(2)), std::nullopt},
        InspectionCase{"to_be_signed_not_a_sequence",
                       sequence({element(0x31, ""), sequence({}), element(0x03, std::string(1, '\0'))}),
                       std::nullopt},
        InspectionCase{"missing_public_key", certificate(with([](Fields& f) { f.key.clear(); })), std::nullopt},
        InspectionCase{"truncated", certificate({}).substr(0, certificate({}).size() - 1), std::nullopt},
        InspectionCase{"indefinite_length", std::string("\x30\x80", 2) + certificate({}).substr(2) + std::string(2, '\0'),
                       std::nullopt},
        InspectionCase{"five_length_bytes", element(0x30, certificate({}).substr(2), 5), std::nullopt},
        InspectionCase{"inner_length_past_its_parent",
                       certificate(with([](Fields& f) { f.key = std::string("\x30\x05", 2); })), std::nullopt},
        InspectionCase{"extensions_not_a_sequence",
                       certificate(with([](Fields& f) { f.optional = element(0xA3, element(0x31, "")); })),
                       std::nullopt},
        InspectionCase{"extension_without_value",
                       certificate(with([](Fields& f) { f.optional = extensions({sequence({kBasicConstraintsOid})}); })),
                       std::nullopt},
        InspectionCase{"extension_id_not_an_oid",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({sequence({element(0x02, "\x01"), element(0x04, "")})});
                       })),
                       std::nullopt},
        InspectionCase{"usage_value_not_a_sequence",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, kServerAuth)});
                       })),
                       std::nullopt},
        InspectionCase{"usage_list_holds_a_non_oid",
                       certificate(with([](Fields& f) {
                         f.optional = extensions({extension(kExtendedKeyUsageOid, usages({kServerAuth, element(0x02, "\x01")}))});
                       })),
                       std::nullopt}),
    test::row_name);

struct GeneratedCase {
  const char* name;
  test::TestCertificate test::TestPki::*certificate;
  bool self_issued;
  bool usable;
};

void PrintTo(const GeneratedCase& row, std::ostream* out) { *out << row.name; }

class InspectCertificateGenerated : public testing::TestWithParam<GeneratedCase> {};

TEST_P(InspectCertificateGenerated, ReadsCertificatesMadeByTheTlsLibrary) {
  const auto inspection = inspect_certificate((test::test_pki().*GetParam().certificate).der());
  ASSERT_TRUE(inspection.has_value());
  EXPECT_EQ(inspection->self_issued, GetParam().self_issued);
  EXPECT_EQ(inspection->usable_for_server_auth, GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(TestPki, InspectCertificateGenerated,
                         testing::Values(GeneratedCase{"root", &test::TestPki::root, true, true},
                                         GeneratedCase{"intermediate", &test::TestPki::intermediate, false, true},
                                         GeneratedCase{"localhost", &test::TestPki::localhost, false, true},
                                         GeneratedCase{"client_auth_root", &test::TestPki::client_auth_root, true,
                                                       false}),
                         test::row_name);

// An anchor is taken only with a certificate's outer shape: the signed
// part, the signature algorithm and the signature as a bit string, with
// nothing after them.
struct OuterShapeCase {
  const char* name;
  std::string der;
  bool taken;
};

void PrintTo(const OuterShapeCase& row, std::ostream* out) { *out << row.name; }

class LazyCertificateFromDer : public testing::TestWithParam<OuterShapeCase> {};

TEST_P(LazyCertificateFromDer, TakesOnlyTheOuterShapeOfACertificate) {
  EXPECT_EQ(LazyCertificate::from_der(GetParam().der).has_value(), GetParam().taken);
}

std::string signed_part() { return to_be_signed({}); }
std::string algorithm() { return Fields{}.algorithm; }
std::string signature(const std::string& bits) { return element(0x03, bits); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, LazyCertificateFromDer,
    testing::Values(
        OuterShapeCase{"well_formed", certificate({}), true},
        OuterShapeCase{"seven_unused_bits", sequence({signed_part(), algorithm(), signature("\x07\x80")}), true},
        OuterShapeCase{"long_form_signature_length",
                       sequence({signed_part(), algorithm(), element(0x03, std::string(1, '\0'), 2)}), true},
        OuterShapeCase{"byte_after_the_certificate", certificate({}) + '\0', false},
        OuterShapeCase{"no_signature", sequence({signed_part(), algorithm()}), false},
        OuterShapeCase{"fourth_element",
                       sequence({signed_part(), algorithm(), signature(std::string(1, '\0')), element(0x05, "")}),
                       false},
        OuterShapeCase{"algorithm_not_a_sequence",
                       sequence({signed_part(), oid("\x2a\x86\x48\xce\x3d\x04\x03\x02"),
                                 signature(std::string(1, '\0'))}),
                       false},
        OuterShapeCase{"signature_an_octet_string",
                       sequence({signed_part(), algorithm(), element(0x04, std::string(1, '\0'))}), false},
        OuterShapeCase{"signature_without_unused_bits_count", sequence({signed_part(), algorithm(), signature("")}),
                       false},
        OuterShapeCase{"eight_unused_bits", sequence({signed_part(), algorithm(), signature("\x08\x80")}), false},
        OuterShapeCase{"malformed_signed_part",
                       sequence({element(0x30, ""), algorithm(), signature(std::string(1, '\0'))}), false}),
    test::row_name);

}  // namespace
}  // namespace qw::tls
