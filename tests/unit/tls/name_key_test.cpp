#include "tls/name_key.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "support/row_name.hpp"

namespace qw::tls {
namespace {

constexpr unsigned char kUtf8 = 0x0c;
constexpr unsigned char kPrintable = 0x13;
constexpr unsigned char kT61 = 0x14;
constexpr unsigned char kUniversal = 0x1c;
constexpr unsigned char kBmp = 0x1e;
const std::string kCommonName = "\x55\x04\x03";
const std::string kOrganization = "\x55\x04\x0a";

std::string element(unsigned char tag, const std::string& contents) {
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(contents.size()) + contents;
}

// The ASCII text in characters of `width` bytes, big-endian.
std::string widened(std::string_view text, int width) {
  std::string out;
  for (const char c : text) out += std::string(static_cast<std::size_t>(width - 1), '\0') + c;
  return out;
}

std::string attribute(const std::string& type, unsigned char string_type, const std::string& value) {
  return element(0x30, element(0x06, type) + element(string_type, value));
}

std::string name(std::initializer_list<std::initializer_list<std::string>> relative_names) {
  std::string contents;
  for (const auto& attributes : relative_names) {
    std::string set;
    for (const auto& one : attributes) set += one;
    contents += element(0x31, set);
  }
  return element(0x30, contents);
}

// A name's key leaves out some of what the library compares (characters
// beyond ASCII, above all), so only names that differ in what it keeps are
// rows with different keys.
struct NamePairCase {
  const char* name;
  std::string first;
  std::string second;
  bool same_to_library;
};

void PrintTo(const NamePairCase& row, std::ostream* out) { *out << row.name; }

class NameKeyTest : public ::testing::TestWithParam<NamePairCase> {};

// Names the library holds equal must have equal keys, or a chain through
// them would not be found; the names of different authorities should not.
TEST_P(NameKeyTest, KeysAreEqualWhereTheLibraryHoldsNamesEqual) {
  const auto& row = GetParam();
  const auto decode = [](const std::string& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    return std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>(
        d2i_X509_NAME(nullptr, &bytes, static_cast<long>(der.size())), &X509_NAME_free);
  };
  const auto first = decode(row.first);
  const auto second = decode(row.second);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(X509_NAME_cmp(first.get(), second.get()) == 0, row.same_to_library);

  const auto first_key = name_key(row.first);
  const auto second_key = name_key(row.second);
  ASSERT_TRUE(first_key && second_key);
  EXPECT_EQ(*first_key == *second_key, row.same_to_library);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NameKeyTest,
    ::testing::Values(
        NamePairCase{"case_and_spacing", name({{attribute(kCommonName, kUtf8, "Example Root")}}),
                     name({{attribute(kCommonName, kUtf8, "  example   ROOT \t")}}), true},
        NamePairCase{"printable_and_two_byte_strings", name({{attribute(kCommonName, kPrintable, "Example Root")}}),
                     name({{attribute(kCommonName, kBmp, widened("example root", 2))}}), true},
        NamePairCase{"four_byte_string", name({{attribute(kCommonName, kUtf8, "Z\xc3\xbcrich CA")}}),
                     name({{attribute(kCommonName, kUniversal,
                                      widened("z", 4) + std::string("\0\0\0\xfc", 4) + widened("rich ca", 4))}}),
                     true},
        NamePairCase{"latin_1_teletex_string", name({{attribute(kCommonName, kT61, "Caf\xe9 CA")}}),
                     name({{attribute(kCommonName, kUtf8, "caf\xc3\xa9 ca")}}), true},
        NamePairCase{"values_of_one_relative_name_in_either_order",
                     name({{attribute(kCommonName, kUtf8, "Root"), attribute(kOrganization, kUtf8, "Example")}}),
                     name({{attribute(kOrganization, kUtf8, "Example"), attribute(kCommonName, kUtf8, "Root")}}),
                     true},
        NamePairCase{"other_text", name({{attribute(kCommonName, kUtf8, "Example Root")}}),
                     name({{attribute(kCommonName, kUtf8, "Example Root 2")}}), false},
        NamePairCase{"other_attribute_type", name({{attribute(kCommonName, kUtf8, "Example")}}),
                     name({{attribute(kOrganization, kUtf8, "Example")}}), false}),
    test::row_name);

using NoNameCase = test::NamedValue<std::string>;

class EncodingsThatAreNoName : public ::testing::TestWithParam<NoNameCase> {};

TEST_P(EncodingsThatAreNoName, HaveNoKey) { EXPECT_FALSE(name_key(GetParam().value).has_value()); }

std::string root_common_name() { return attribute(kCommonName, kUtf8, "Root"); }

INSTANTIATE_TEST_SUITE_P(
    NameKey, EncodingsThatAreNoName,
    ::testing::Values(
        NoNameCase{"empty", std::string()},
        NoNameCase{"set_in_place_of_the_sequence", element(0x31, element(0x31, root_common_name()))},
        NoNameCase{"bytes_after_the_name", name({{root_common_name()}}) + std::string("\x05\x00", 2)},
        NoNameCase{"type_without_value", element(0x30, element(0x31, element(0x30, element(0x06, kCommonName))))}),
    test::row_name);

}  // namespace
}  // namespace qw::tls
