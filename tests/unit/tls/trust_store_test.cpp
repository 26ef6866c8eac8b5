/*
 * Exercises gather_trust_store, which merges certificate stores, a bundle file, bundle directories
 * and an optional CA bundle into anchors (roots) and extra_intermediates. The fixture gives a test
 * its own fake stores, map environment and temporary directory, and packs them into a TrustSources
 * again on each gather call. Tests fill those inputs first, then gather, then compare DER bytes in
 * sequence, which pins both the choice of certificates and the reading order. Hand-built DER and
 * PEM supply inputs that pass one stage of decoding and break a later one. The last test uses the
 * operating system's real bundle and skips itself without one.
 */
#include "tls/trust_store.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "support/failure_matcher.hpp"
#include "support/fake_certificate_stores.hpp"
#include "support/row_name.hpp"
#include "support/temporary_directory.hpp"
#include "support/test_certificates.hpp"
#include "tls/tls_client_config.hpp"

namespace qw::tls {
namespace {

namespace fs = std::filesystem;
using platform::CertificateUsage;
using platform::StoreLocation;
using test::TestCertificate;
using test::test_pki;

constexpr auto kCurrentUser = StoreLocation::current_user;
constexpr auto kLocalMachine = StoreLocation::local_machine;

// Reduces the anchors to their DER bytes in stored order, so that comparing with ders() checks
// content, count and order at once.
std::vector<std::string> root_ders(const TrustStore& store) {
  std::vector<std::string> ders;
  for (const auto& root : store.roots) ders.push_back(root.der());
  return ders;
}

// Takes pointers so that a braced list can name the shared test certificates without copying them;
// the order given is the order expected.
std::vector<std::string> ders(std::initializer_list<const TestCertificate*> certificates) {
  std::vector<std::string> result;
  for (const auto* certificate : certificates) result.push_back(certificate->der());
  return result;
}

// Accepted by the inspection, but not a certificate the TLS library can parse.
std::string inspectable_junk_der() {
  // The length is passed explicitly because the second byte is NUL, where a plain literal
  // conversion would stop.
  const std::string empty_sequence("\x30\x00", 2);
  std::string fields = std::string("\x02\x01\x01", 3);
  for (int index = 0; index < 5; ++index) fields += empty_sequence;
  // A single length byte is valid DER only below 128. Here the fields take 3 + 5 * 2 = 13 bytes,
  // the inner sequence 15 and the whole value 17. Longer fields would need the multi-byte length
  // form.
  const std::string to_be_signed = "\x30" + std::string(1, static_cast<char>(fields.size())) + fields;
  return "\x30" + std::string(1, static_cast<char>(to_be_signed.size())) + to_be_signed;
}

// Base64-encodes the bytes on a single line between the section markers. Nothing checks that the
// bytes are a certificate, which lets tests wrap damaged DER in sound PEM.
std::string pem_section(std::string_view label, std::string_view der) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t index = 0; index < der.size(); index += 3) {
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the other
    // bits of the group.
    std::uint32_t group = static_cast<unsigned char>(der[index]) << 16;
    if (index + 1 < der.size()) group |= static_cast<unsigned char>(der[index + 1]) << 8;
    if (index + 2 < der.size()) group |= static_cast<unsigned char>(der[index + 2]);
    for (std::size_t digit = 0; digit < 4; ++digit) {
      // A final group of n bytes yields n + 1 digits and then padding. With 4 bytes the second
      // group starts at index 3: digits 0 and 1 satisfy 3 + digit <= 4, digits 2 and 3 become '='.
      encoded += index + digit <= der.size() ? kAlphabet[(group >> (18 - 6 * digit)) & 0x3f] : '=';
    }
  }
  return "-----BEGIN " + std::string(label) + "-----\n" + encoded + "\n-----END " + std::string(label) + "-----\n";
}

// Holds the inputs of one gathering. Stores, environment and files may be changed between two
// gather calls of the same test, and the later call sees the change.
class TrustStoreTest : public ::testing::Test {
 protected:
  fs::path write(const fs::path& relative, const std::string& content) { return temporary_.write(relative, content); }

  // The argument is the configured CA bundle, which must be readable and usable; without it just
  // the stores, the environment variables and the default paths take part.
  std::expected<TrustStore, WaiterError> gather(const std::optional<std::string>& ca_file = std::nullopt) {
    return gather_trust_store(ca_file, sources());
  }

  // Neither default path exists until a test writes it, so an untouched fixture contributes no
  // certificates.
  TrustSources sources() const {
    return {stores_, environment_, directory_ / "default.pem", directory_ / "default-certs"};
  }

  test::TemporaryDirectory temporary_;
  // Bound to the path inside temporary_, so temporary_ has to stay declared before it: members are
  // initialized in declaration order.
  const fs::path& directory_ = temporary_.path();
  test::FakeCertificateStores stores_;
  platform::MapEnvironment environment_;
};

// Expected when gathering ends without a single anchor, even if intermediates were found.
constexpr std::string_view kNoRoots = "TLS trust store failed: no trusted root certificates available";

// --- System stores -------------------------------------------------------

struct StoreUsageCase {
  const char* name;
  CertificateUsage usage;
  // Whether the certificate in "ROOT" is expected among the anchors.
  bool taken;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its output
// instead of a dump of the object's bytes.
void PrintTo(const StoreUsageCase& row, std::ostream* out) { *out << row.name; }

class StoreUsageTest : public TrustStoreTest, public ::testing::WithParamInterface<StoreUsageCase> {};

TEST_P(StoreUsageTest, OnlyServerAuthenticationOrAllUsesIsTaken) {
  // The second root sits in "CA" without a restriction. It keeps one anchor present in the rows
  // where the first is refused, so those rows show the refusal itself and not the failure for
  // having no roots.
  stores_.add("ROOT", kLocalMachine, test_pki().root.der(), GetParam().usage)
      .add("CA", kCurrentUser, test_pki().other_root.der());
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  const auto expected = GetParam().taken ? ders({&test_pki().root, &test_pki().other_root})
                                         : ders({&test_pki().other_root});
  EXPECT_EQ(root_ders(*gathered), expected);
}

using Kind = CertificateUsage::Kind;
// A purpose list is accepted when it holds server authentication at any position or the
// any-purpose identifier. The "longer_oid" row begins with the full text of the server
// authentication identifier and goes on with a further digit, so a prefix comparison would wrongly
// take it. An empty list counts as no permitted use, unlike all_uses.
INSTANTIATE_TEST_SUITE_P(
    Usages, StoreUsageTest,
    ::testing::Values(StoreUsageCase{"all_uses", {Kind::all_uses, {}}, true},
                      StoreUsageCase{"server_auth", {Kind::purposes, {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.1"}}, true},
                      StoreUsageCase{"any_purpose", {Kind::purposes, {"2.5.29.37.0"}}, true},
                      StoreUsageCase{"client_auth_only", {Kind::purposes, {"1.3.6.1.5.5.7.3.2"}}, false},
                      StoreUsageCase{"longer_oid", {Kind::purposes, {"1.3.6.1.5.5.7.3.10"}}, false},
                      StoreUsageCase{"no_purpose", {Kind::purposes, {}}, false},
                      StoreUsageCase{"unavailable", {Kind::unavailable, {}}, false}),
    test::row_name);

TEST_F(TrustStoreTest, RootStoreAnchorsEverythingAndCaStoreSplitsBySelfIssue) {
  const auto& pki = test_pki();
  // The intermediate is not self-issued, yet its place in "ROOT" is enough to make it an anchor.
  // In "CA" the self-issued other_root anchors and the localhost certificate becomes an extra
  // intermediate, while the client-authentication root and the unparsable text end up in neither
  // list.
  stores_.add("ROOT", kCurrentUser, pki.intermediate.der())
      .add("CA", kLocalMachine, pki.other_root.der())
      .add("CA", kLocalMachine, pki.localhost.der())
      .add("CA", kLocalMachine, pki.client_auth_root.der())
      .add("CA", kLocalMachine, "not a certificate");
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(root_ders(*gathered), ders({&pki.intermediate, &pki.other_root}));
  EXPECT_EQ(gathered->extra_intermediates, ders({&pki.localhost}));
}

TEST_F(TrustStoreTest, StoresAreReadRootFirstCurrentUserFirstAndEachCertificateOnce) {
  const auto& pki = test_pki();
  // In both stores the intermediate is taken from "ROOT", so it anchors.
  stores_.add("CA", kCurrentUser, pki.intermediate.der())
      .add("CA", kLocalMachine, pki.localhost.der())
      .add("ROOT", kLocalMachine, pki.root.der())
      .add("ROOT", kLocalMachine, pki.intermediate.der())
      .add("ROOT", kCurrentUser, pki.other_root.der());
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  // The order follows the reading order and not the order of the add calls: current user's "ROOT"
  // first, then the local machine's "ROOT" in insertion order, then "CA".
  EXPECT_EQ(root_ders(*gathered), ders({&pki.other_root, &pki.root, &pki.intermediate}));
  EXPECT_EQ(gathered->extra_intermediates, ders({&pki.localhost}));
  // Five entries were added, but the intermediate occurs twice, which leaves four distinct
  // certificates.
  EXPECT_EQ(gathered->seen.size(), 4u);
}

// Gathers twice: first from empty sources, then with the intermediate in both the "CA" store and
// the configured bundle. Neither place turns it into an anchor, so the outcome is the same
// failure.
TEST_F(TrustStoreTest, NothingAnywhereOrIntermediatesAloneGiveNoAnchor) {
  EXPECT_THAT(gather(), test::IsFailure("transport_failed", ExitStatus::transport_failure, kNoRoots));
  stores_.add("CA", kCurrentUser, test_pki().intermediate.der());
  const fs::path bundle = write("intermediate.pem", test_pki().intermediate.pem());
  EXPECT_THAT(gather(bundle.string()),
              test::IsFailure("transport_failed", ExitStatus::transport_failure, kNoRoots));
}

// Self-issued and shaped as a certificate, but named in a UTF8String that is
// not UTF-8: the TLS library cannot decode the name.
std::string undecodable_name_der() {
  // A name with one attribute, a common name whose one-byte value is 0xff, a byte that cannot
  // occur in UTF-8. The inner lengths nest as 8, 10 and 12, giving 14 bytes in total.
  const std::string name("\x30\x0c\x31\x0a\x30\x08\x06\x03\x55\x04\x03\x0c\x01\xff", 14);
  const std::string empty_sequence("\x30\x00", 2);
  // The same name stands as issuer and as subject, which is what makes the certificate
  // self-issued. The fields come to 3 + 2 + 14 + 2 + 14 + 2 = 37 bytes, still within the one-byte
  // length form.
  const std::string fields =
      std::string("\x02\x01\x01", 3) + empty_sequence + name + empty_sequence + name + empty_sequence;
  const std::string to_be_signed = "\x30" + std::string(1, static_cast<char>(fields.size())) + fields;
  const std::string parts = to_be_signed + empty_sequence + std::string("\x03\x01\x00", 3);
  return "\x30" + std::string(1, static_cast<char>(parts.size())) + parts;
}

TEST_F(TrustStoreTest, RootWhoseNameCannotBeDecodedIsNoAnchor) {
  // The failure reported is the general one for having no roots, not the one for a bundle without
  // valid certificates: the entry counts as found but yields no anchor. Once a store supplies a
  // usable root, the same bundle no longer stops the gathering.
  const fs::path bundle = write("undecodable.pem", pem_section("CERTIFICATE", undecodable_name_der()));
  EXPECT_THAT(gather(bundle.string()),
              test::IsFailure("transport_failed", ExitStatus::transport_failure, kNoRoots));
  stores_.add("ROOT", kLocalMachine, test_pki().root.der());
  EXPECT_TRUE(gather(bundle.string()).has_value());
}

// --- Bundle file -----------------------------------------------------------

TEST_F(TrustStoreTest, CertFileThatIsNotUnicodeIsAConfigurationFailure) {
  // A good root is present, so the failure can come from the variable alone.
  stores_.add("ROOT", kLocalMachine, test_pki().root.der());
  environment_.set("SSL_CERT_FILE", "/tmp/\xff.pem");
  EXPECT_THAT(gather(), test::IsFailure("config_failed", ExitStatus::failure, "SSL_CERT_FILE is not valid Unicode"));
}

TEST_F(TrustStoreTest, CertFileReplacesTheDefaultFile) {
  write("default.pem", test_pki().other_root.pem());
  // The default file holds a different root, whose absence from the result shows that the two
  // files are not merged.
  environment_.set("SSL_CERT_FILE", write("chosen.pem", test_pki().root.pem()).string());
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(root_ders(*gathered), ders({&test_pki().root}));
}

using CertFileCase = test::NamedValue<const char*>;

class CertFileNamingNoRegularFile : public TrustStoreTest, public ::testing::WithParamInterface<CertFileCase> {};

// A variable that is set still displaces the default file when it names nothing loadable. Writing
// inside.pem makes folder.pem a directory, and the root within it must not be picked up either.
TEST_P(CertFileNamingNoRegularFile, LoadsNothingNotEvenTheDefault) {
  write("default.pem", test_pki().root.pem());
  write("folder.pem/inside.pem", test_pki().root.pem());
  environment_.set("SSL_CERT_FILE", (directory_ / GetParam().value).string());
  EXPECT_THAT(gather(), test::IsFailure("transport_failed", ExitStatus::transport_failure, kNoRoots));
}

INSTANTIATE_TEST_SUITE_P(TrustStoreTest, CertFileNamingNoRegularFile,
                         ::testing::Values(CertFileCase{"folder", "folder.pem"},
                                           CertFileCase{"missing", "missing.pem"}),
                         test::row_name);

TEST_F(TrustStoreTest, DefaultFileServesWhenCertFileIsUnsetOrEmpty) {
  write("default.pem", test_pki().root.pem());
  ASSERT_TRUE(gather().has_value());
  // An empty value is treated like an unset variable, so the default file is read again.
  environment_.set("SSL_CERT_FILE", "");
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(root_ders(*gathered), ders({&test_pki().root}));
}

TEST_F(TrustStoreTest, BestEffortBundleSkipsDefectsAndKeepsGoodCertificates) {
  const auto& pki = test_pki();
  // In order: a begin marker one dash short, a sound section whose DER announces three content
  // bytes but has two, a private key, a root limited to client authentication, the good root, and
  // a section that never ends. Gathering must get past the first four to reach the root and must
  // not lose it to the unfinished tail.
  write("default.pem", "-----BEGIN CERTIFICATE----\n" + pem_section("CERTIFICATE", "\x30\x03\x02\x01") +
                           test::private_key_pem(pki.root) + pki.client_auth_root.pem() + pki.root.pem() +
                           "-----BEGIN CERTIFICATE-----\nAAAA\n");
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(root_ders(*gathered), ders({&pki.root}));
}

// --- Bundle directories ----------------------------------------------------

TEST_F(TrustStoreTest, CertDirListLoadsEachDirectoryInByteOrderOfNames) {
  const auto& pki = test_pki();
  // None of the directory certificates is expected to anchor, so this root is what lets the
  // gathering succeed.
  stores_.add("ROOT", kLocalMachine, pki.root.der());
  write("one/B.pem", pki.localhost.pem());
  write("one/nested.pem/x.pem", pki.wildcard.pem());
  write("one/notes.txt", "not PEM at all");
  write("two/0.pem", pki.loopback_ip.pem());
  write("default-certs/default.pem", pki.partial_wildcard.pem());
#ifdef _WIN32
  // Names that differ only in case are one file on Windows, symbolic links
  // need a privilege there, and the directories are ';'-separated.
  write("one/a.pem", pki.wrong_name.pem());
  const std::string separator = ";";
  const auto expected = ders({&pki.localhost, &pki.wrong_name, &pki.loopback_ip});
#else
  // 'B' (0x42) sorts before 'b' (0x62), so B.pem comes first; an order that ignores case could not
  // tell the two names apart.
  write("one/b.pem", pki.wrong_name.pem());
  // A link to a file elsewhere is followed.
  write("elsewhere/expired.crt", pki.expired.pem());
  fs::create_symlink(directory_ / "elsewhere/expired.crt", directory_ / "one/c-link");
  const std::string separator = ":";
  const auto expected = ders({&pki.localhost, &pki.wrong_name, &pki.expired, &pki.loopback_ip});
#endif
  // The list reads one, missing, an empty entry, two. The absent directory and the empty entry are
  // passed over without an error, and the default directory is not consulted. The nested.pem
  // folder is not descended into, and notes.txt yields no certificate.
  environment_.set("SSL_CERT_DIR", (directory_ / "one").string() + separator + (directory_ / "missing").string() +
                                       separator + separator + (directory_ / "two").string());
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(gathered->extra_intermediates, expected);
}

TEST_F(TrustStoreTest, DefaultDirectoryServesWhenCertDirIsUnset) {
  write("default-certs/a.pem", test_pki().root.pem());
  const auto gathered = gather();
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(root_ders(*gathered), ders({&test_pki().root}));
}

// --- The configured CA bundle -----------------------------------------------

struct CaFileFailureCase {
  // Also steers the test body: the names "folder" and "missing" decide what is created at the
  // path, so renaming those rows changes what they test.
  const char* name;
  std::string content;  // written to the file unless it is a folder or missing
  std::string message_head;  // before the path
  std::string message_tail;  // after the path
};

void PrintTo(const CaFileFailureCase& row, std::ostream* out) { *out << row.name; }

class CaFileFailureTest : public TrustStoreTest, public ::testing::WithParamInterface<CaFileFailureCase> {};

TEST_P(CaFileFailureTest, RequiredBundleReportsWhatTheBestEffortFileSkips) {
  // With a root in the store the gathering could succeed, so the failure shows that a defective
  // configured bundle is not made up for by other sources.
  stores_.add("ROOT", kLocalMachine, test_pki().root.der());
  const std::string name = GetParam().name;
  const fs::path path = directory_ / "ca.pem";
  if (name == "folder") {
    fs::create_directory(path);
  } else if (name != "missing") {
    write("ca.pem", GetParam().content);
  }
  // The same path as SSL_CERT_FILE goes unreported.
  environment_.set("SSL_CERT_FILE", path.string());
  EXPECT_THAT(gather(path.string()),
              test::IsFailure("transport_failed", ExitStatus::transport_failure,
                              GetParam().message_head + path.string() + GetParam().message_tail));
}

#ifdef _WIN32
// The system's texts, in Wine's wording, for ERROR_FILE_NOT_FOUND and for
// ERROR_ACCESS_DENIED, which is what opening a folder as a file gives.
constexpr std::string_view kMissingFile = ": File not found. (os error 2)";
constexpr std::string_view kFolder = ": Access denied. (os error 5)";
#else
// The system's texts for ENOENT and EISDIR, the latter being what reading a folder as a file
// gives.
constexpr std::string_view kMissingFile = ": No such file or directory (os error 2)";
constexpr std::string_view kFolder = ": Is a directory (os error 21)";
#endif

// The "pem_defect" and "malformed" rows start with a good root: one bad section condemns the whole
// file, where the best-effort reading would keep the root. The last three rows parse without a
// defect but hold no acceptable certificate.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaFileFailureTest,
    ::testing::Values(
        CaFileFailureCase{"missing", "", "cannot read CA bundle ", std::string(kMissingFile)},
        CaFileFailureCase{"folder", "", "cannot read CA bundle ", std::string(kFolder)},
        CaFileFailureCase{"pem_defect", test_pki().root.pem() + "-----BEGIN CERTIFICATE-----\nAAAA\n",
                          "invalid PEM certificate in ",
                          ": missing section end marker: \"-----END CERTIFICATE-----\""},
        CaFileFailureCase{"malformed", test_pki().root.pem() + pem_section("CERTIFICATE", "\x30\x03\x02\x01"),
                          "invalid X.509 certificate in ", ""},
        CaFileFailureCase{"only_a_key", test::private_key_pem(test_pki().root),
                          "no valid CA certificates found in ", ""},
        CaFileFailureCase{"client_auth_only", test_pki().client_auth_root.pem(),
                          "no valid CA certificates found in ", ""},
        CaFileFailureCase{"empty", "", "no valid CA certificates found in ", ""}),
    test::row_name);

// A configured bundle need not contain a root of its own, as long as another source provides an
// anchor.
TEST_F(TrustStoreTest, CaFileIntermediateIsOfferedBesideStoreRoots) {
  stores_.add("ROOT", kLocalMachine, test_pki().root.der());
  const auto gathered = gather(write("ca.pem", test_pki().intermediate.pem()).string());
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(root_ders(*gathered), ders({&test_pki().root}));
  EXPECT_EQ(gathered->extra_intermediates, ders({&test_pki().intermediate}));
}

TEST_F(TrustStoreTest, CaFileCertificatesAlreadyTakenOrUnusableAsAnchorStillCountAsFound) {
  stores_.add("ROOT", kLocalMachine, test_pki().root.der());
  // The first content repeats the store's root and adds nothing new; the second passes the
  // inspection but fails as an anchor. Both satisfy the demand that the bundle contain a
  // certificate, and neither changes the result.
  for (const std::string& content :
       {test_pki().root.pem(), pem_section("CERTIFICATE", inspectable_junk_der())}) {
    const auto gathered = gather(write("ca.pem", content).string());
    ASSERT_TRUE(gathered.has_value()) << gathered.error().message();
    EXPECT_EQ(root_ders(*gathered), ders({&test_pki().root}));
    EXPECT_TRUE(gathered->extra_intermediates.empty());
  }
}

TEST_F(TrustStoreTest, CaFileIsReadAfterEveryOtherSource) {
  const auto& pki = test_pki();
  write("default-certs/server.pem", pki.localhost.pem());
  const auto gathered =
      gather(write("ca.pem", pki.intermediate.pem() + pki.localhost.pem() + pki.root.pem()).string());
  ASSERT_TRUE(gathered.has_value());
  // The bundle lists the intermediate before localhost, yet localhost leads because the default
  // directory was read earlier. Its second copy, in the bundle, is dropped.
  EXPECT_EQ(gathered->extra_intermediates, ders({&pki.localhost, &pki.intermediate}));
  EXPECT_EQ(root_ders(*gathered), ders({&pki.root}));
}

// --- This system -------------------------------------------------------------

TEST(SystemTrustSources, OperatingSystemBundleServesAsRootStore) {
  // Left empty, so neither SSL_CERT_FILE nor SSL_CERT_DIR redirects the lookup.
  const platform::MapEnvironment environment;
  const platform::CertificateStores& system_stores = system_trust_sources(environment).stores;
  const auto stores = system_stores.read_store("ROOT", kLocalMachine);
  if (!stores || stores->empty()) GTEST_SKIP() << "no operating system trust bundle here";
#ifdef _WIN32
  // Windows has every store of its own.
  EXPECT_TRUE(system_stores.read_store("CA", kLocalMachine).has_value());
  EXPECT_TRUE(system_stores.read_store("ROOT", kCurrentUser).has_value());
#else
  // The bundle stands in for the local machine's "ROOT" store alone.
  EXPECT_FALSE(system_stores.read_store("CA", kLocalMachine).has_value());
  EXPECT_FALSE(system_stores.read_store("ROOT", kCurrentUser).has_value());
#endif
  // Goes beyond reading the store: the real certificates have to yield a complete client
  // configuration with no CA bundle configured.
  const auto config = build_tls_client_config(std::nullopt, environment);
  ASSERT_TRUE(config.has_value()) << config.error().message();
}

}  // namespace
}  // namespace qw::tls
