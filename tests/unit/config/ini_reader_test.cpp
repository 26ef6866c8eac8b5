/*
 * Checks the INI reader through its two entry points: parse_ini_config on text in memory and
 * load_ini_config on files on disk. Tables of documents drive the parser tests; a document that
 * parses is compared as a whole, and one that is refused must give the message in its row. The
 * disk tests share a fixture that owns a temporary directory, and cover what loading adds: the
 * path kept in the result, the path at the end of messages and the operating system's error codes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "config/ini_document.hpp"
#include "refusal_case.hpp"
#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"
#include "support/temporary_directory.hpp"

namespace qw::config {
namespace {

using Sections = std::unordered_map<std::string, OptionMap>;

// ---------------------------------------------------------------------------
// Documents that parse.

struct ParseCase {
  std::string_view name;
  // A view into a string literal whose length is found by looking for the terminating NUL, so a
  // document containing NUL bytes could not be written this way.
  std::string_view content;
  // Options from [DEFAULT] blocks. They are kept apart and are not copied into the sections.
  OptionMap defaults;
  // The other sections by name, including those without options, which map to an empty OptionMap.
  Sections sections;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParsesDocument : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsesDocument, YieldsOptionsAndSections) {
  const auto& c = GetParam();
  const auto document = parse_ini_config(c.content, kPath);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  EXPECT_EQ(document->path, kPath);
  // Both maps are compared whole, so an unexpected extra option or section fails the row as surely
  // as a missing one.
  EXPECT_EQ(document->defaults, c.defaults);
  EXPECT_EQ(document->sections, c.sections);
}

// A header runs to the last closing bracket on its line and the rest is dropped: "[a]b]" names
// "a]b", while "[x] [y" names "x". Case and inner spaces count, so "[default]" is an ordinary
// section and only upper-case DEFAULT feeds the defaults. A byte order mark is removed at the very
// start; on a later line it becomes part of the option name.
INSTANTIATE_TEST_SUITE_P(
    Layout, ParsesDocument,
    testing::Values(
        ParseCase{"empty_file", "", {}, {}},
        ParseCase{"blank_and_comment_lines_only", "\n  \t\n# a\n; b\n   # indented\n\r\n", {}, {}},
        ParseCase{"section_names_are_kept_as_written",
                  "[quorvalin]\n[ quorvalin ]\n[Quorvalin]\n[default]\n",
                  {},
                  {{"quorvalin", {}}, {" quorvalin ", {}}, {"Quorvalin", {}}, {"default", {}}}},
        ParseCase{"a_header_ends_at_its_last_bracket",
                  "[a]b]\n[s] ; note\n[]]\n[x] [y\n",
                  {},
                  {{"a]b", {}}, {"s", {}}, {"]", {}}, {"x", {}}}},
        ParseCase{"DEFAULT_blocks_merge_and_are_no_section",
                  "[DEFAULT]\na = 1\n[s]\nb = 2\n[DEFAULT]\nc = 3\n",
                  {{"a", "1"}, {"c", "3"}},
                  {{"s", {{"b", "2"}}}}},
        ParseCase{"a_byte_order_mark_only_counts_at_the_start",
                  "\xEF\xBB\xBF[s]\n\xEF\xBB\xBFx = 1\n",
                  {},
                  {{"s", {{"\xEF\xBB\xBFx", "1"}}}}}),
    test::row_name);

// Whichever of ':' and '=' comes first splits the line, so "a:b=c" gives a the value "b=c".
// Comment signs count only at the start of a line, hence "1 ; note # too" stays whole.
// Lower-casing may change the length and look at context: U+0130 becomes i plus U+0307, and a
// capital sigma at the end of a word becomes the final form U+03C2.
INSTANTIATE_TEST_SUITE_P(
    Options, ParsesDocument,
    testing::Values(
        ParseCase{"the_first_delimiter_splits_name_and_value",
                  "[s]\na:b=c\nb=c:d\nkey =\nx = 1 ; note # too\n#y = 2\n",
                  {},
                  {{"s", {{"a", "b=c"}, {"b", "c:d"}, {"key", ""}, {"x", "1 ; note # too"}}}}},
        ParseCase{"names_and_values_are_trimmed_with_Unicode_whitespace",
                  "[s]\n  Name\u00a0\t: \u3000v a l\u2003\n",
                  {},
                  {{"s", {{"name", "v a l"}}}}},
        ParseCase{
            "names_are_lower_cased_with_the_full_mapping",
            "[s]\n\u0130 = 1\n\u039f\u0394\u039f\u03a3 = 2\nStra\u00dfe = 3\n",
            {},
            {{"s", {{"i\u0307", "1"}, {"\u03bf\u03b4\u03bf\u03c2", "2"}, {"stra\u00dfe", "3"}}}}},
        ParseCase{"a_name_may_hold_brackets_hashes_and_percent_signs",
                  "[s]\na [%] #b = v\n",
                  {},
                  {{"s", {{"a [%] #b", "v"}}}}},
        ParseCase{
            "U_2028_is_no_line_end", "[s]\nx = a\u2028b\n", {}, {{"s", {{"x", "a\u2028b"}}}}}),
    test::row_name);

// A line continues the value when it is indented deeper than the option's own line. With x at
// indent 2, the lines at 4 and 3 join it, even "b = c", and y at 1 starts a new option. Indent is
// counted in characters: U+3000 is one character but three bytes, so "y = 2" at indent 2 still
// continues x. Blank lines are held back until more of the value follows, giving "a\nb\n\nc", and
// are dropped at its end. A header clears the current option, so an indented line after it starts
// afresh.
INSTANTIATE_TEST_SUITE_P(
    Continuations, ParsesDocument,
    testing::Values(ParseCase{"blank_lines_inside_a_value_stay_those_at_its_end_go",
                              "[s]\nurl = a\n  b\n\n  c\n\nnext = 1\n",
                              {},
                              {{"s", {{"url", "a\nb\n\nc"}, {"next", "1"}}}}},
                    ParseCase{"blank_lines_at_the_end_of_the_file_go",
                              "[s]\nx = a\n  b  \n \t \n\n",
                              {},
                              {{"s", {{"x", "a\nb"}}}}},
                    ParseCase{"comment_lines_inside_a_value_are_skipped",
                              "[s]\nx = a\n  # note\n; other\n  b\n",
                              {},
                              {{"s", {{"x", "a\nb"}}}}},
                    ParseCase{"an_empty_first_value_line_survives",
                              "[s]\nx =\n  a\n",
                              {},
                              {{"s", {{"x", "\na"}}}}},
                    ParseCase{"every_line_deeper_than_the_option_line_continues_it",
                              "[s]\n  x = 1\n    a\n   b = c\n y = 2\n",
                              {},
                              {{"s", {{"x", "1\na\nb = c"}, {"y", "2"}}}}},
                    ParseCase{"an_indented_first_option_sets_the_level",
                              "[s]\n   x = 1\ny = 2\n z\n",
                              {},
                              {{"s", {{"x", "1"}, {"y", "2\nz"}}}}},
                    ParseCase{"a_shallower_option_after_an_indented_one_is_an_option",
                              "[s]\n   x = 1\n  y = 2\n",
                              {},
                              {{"s", {{"x", "1"}, {"y", "2"}}}}},
                    ParseCase{"indentation_counts_characters_not_bytes",
                              "[s]\n\u3000x = 1\n  y = 2\n",
                              {},
                              {{"s", {{"x", "1\ny = 2"}}}}},
                    ParseCase{"an_indented_header_continues_the_value",
                              "[s]\nx = 1\n  [other]\n",
                              {},
                              {{"s", {{"x", "1\n[other]"}}}}},
                    ParseCase{"an_indented_header_with_no_option_before_it_is_a_header",
                              "[s]\n  [t]\n  x = 1\n",
                              {},
                              {{"s", {}}, {"t", {{"x", "1"}}}}},
                    ParseCase{"a_header_ends_the_value",
                              "[DEFAULT]\nx = 1\n[s]\n  y = 2\n",
                              {{"x", "1"}},
                              {{"s", {{"y", "2"}}}}},
                    ParseCase{"continuations_of_DEFAULT_options_go_to_the_defaults",
                              "[DEFAULT]\nx = 1\n\n  2\n",
                              {{"x", "1\n\n2"}},
                              {}},
                    ParseCase{"line_ends_may_be_mixed",
                              "[s]\r\nx = 1\r  y\rz = 2\n\r\n  w\r",
                              {},
                              {{"s", {{"x", "1\ny"}, {"z", "2\n\nw"}}}}}),
    test::row_name);

// ---------------------------------------------------------------------------
// Documents that are refused; the first defect is the one reported.

class RejectsDocument : public testing::TestWithParam<RefusalCase> {};

// One body serves the four tables below; each row pairs a document with the single message it must
// produce.
TEST_P(RejectsDocument, NamesTheDefectTheLineAndTheFile) {
  EXPECT_THAT(parse_ini_config(GetParam().ini, kPath), is_refusal(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Encoding, RejectsDocument,
    testing::Values(
        RefusalCase{"stray_byte", "[s]\nx = \xff\n", "cannot read INI config: invalid UTF-8"},
        RefusalCase{"UTF_16_with_its_byte_order_mark", std::string("\xff\xfe[\0s\0]\0", 8),
                    "cannot read INI config: invalid UTF-8"},
        RefusalCase{"encoded_surrogate", "[s]\nx = \xed\xa0\x80\n", "cannot read INI config: invalid UTF-8"},
        RefusalCase{"overlong_encoding", "[s]\nx = \xc0\xaf\n", "cannot read INI config: invalid UTF-8"},
        RefusalCase{"truncated_sequence_after_a_byte_order_mark", "\xEF\xBB\xBF\xE2\x82",
                    "cannot read INI config: invalid UTF-8"},
        RefusalCase{"encoding_is_checked_before_any_line", "x\n\xff", "cannot read INI config: invalid UTF-8"}),
    test::row_name);

INSTANTIATE_TEST_SUITE_P(
    Structure, RejectsDocument,
    testing::Values(
        RefusalCase{"option_before_any_header", "a = 1\n",
                    "MissingSectionHeaderError: file contains no section headers at line 1"},
        RefusalCase{"indented_option_before_any_header", "# c\n\n   a = 1\n",
                    "MissingSectionHeaderError: file contains no section headers at line 3"},
        RefusalCase{"empty_brackets_first", "[]\n[s]\n",
                    "MissingSectionHeaderError: file contains no section headers at line 1"},
        RefusalCase{"empty_brackets_after_a_header", "[s]\n[]x\n", "ParsingError: invalid line at 2"},
        RefusalCase{"line_without_a_delimiter", "[s]\nx = 1\nnovalue\n", "ParsingError: invalid line at 3"},
        RefusalCase{"delimiter_without_a_name", "[s]\n \u00a0= x\n", "ParsingError: empty option name at line 2"},
        RefusalCase{"colon_without_a_name", "[s]\n:\n", "ParsingError: empty option name at line 2"},
        RefusalCase{"the_first_defect_wins", "[s]\nbad\n[s]\n", "ParsingError: invalid line at 2"}),
    test::row_name);

INSTANTIATE_TEST_SUITE_P(
    Duplicates, RejectsDocument,
    testing::Values(
        RefusalCase{"section", "[s]\nx = 1\n[t]\n[s]\n",
                    R"(DuplicateSectionError: section "s" already exists at line 4)"},
        RefusalCase{"section_with_a_tab", "[a\tb]\n[a\tb]\n",
                    R"(DuplicateSectionError: section "a\tb" already exists at line 2)"},
        RefusalCase{"option_differing_in_case", "[s]\nKey = 1\nkey = 2\n",
                    R"(DuplicateOptionError: option "key" in section "s" already exists at line 3)"},
        RefusalCase{"option_differing_in_full_lower_casing", "[s]\n\u0130 = 1\ni\u0307 = 2\n",
                    "DuplicateOptionError: option \"i\\u{307}\" in section \"s\" already exists at line 3"},
        RefusalCase{"option_with_a_different_delimiter", "[s]\nx: 1\nx = 2\n",
                    R"(DuplicateOptionError: option "x" in section "s" already exists at line 3)"},
        RefusalCase{"option_in_two_DEFAULT_blocks", "[DEFAULT]\na = 1\n[s]\n[DEFAULT]\nA = 2\n",
                    R"(DuplicateOptionError: option "a" in section "DEFAULT" already exists at line 5)"},
        RefusalCase{"section_name_quoted_with_its_escapes", "[\"q\u00a0\"]\nx=1\nx=2\n",
                    R"(DuplicateOptionError: option "x" in section "\"q\u{a0}\"" already exists at line 3)"}),
    test::row_name);

INSTANTIATE_TEST_SUITE_P(
    LineNumbers, RejectsDocument,
    testing::Values(RefusalCase{"CR_LF_ends_one_line", "[s]\r\nx = 1\r\nbad\r\n", "ParsingError: invalid line at 3"},
                    RefusalCase{"two_carriage_returns_end_two_lines", "[s]\nx = 1\r\rb\n",
                                "ParsingError: invalid line at 4"},
                    RefusalCase{"LF_CR_ends_two_lines", "[s]\n\rb", "ParsingError: invalid line at 3"},
                    RefusalCase{"blank_and_comment_lines_are_counted", "\n;c\n[s]\n\n  \n#\nb",
                                "ParsingError: invalid line at 7"},
                    RefusalCase{"continuation_lines_are_counted", "[s]\nx = 1\n  a\n  b\n[s]\n",
                                R"(DuplicateSectionError: section "s" already exists at line 5)"}),
    test::row_name);

// ---------------------------------------------------------------------------
// Reading from disk.

class LoadIniConfig : public testing::Test {
 protected:
  std::string write_file(const std::string& name, std::string_view content) {
    return directory_.write(name, content).string();
  }

  // Protected rather than private because tests also build paths from it for a roundabout
  // spelling, a missing file and the directory itself.
  test::TemporaryDirectory directory_;
};

TEST_F(LoadIniConfig, ReadsTheFileBehindTheGivenPath) {
  // The accented file name checks that a non-ASCII path given as a string finds the file, while
  // the byte order mark and CR LF line ends must leave no trace in the values.
  const auto path = write_file("sett\u00e9.ini", "\xEF\xBB\xBF[quorvalin]\r\nurl = a\r\n  b\r\n");
  const auto document = load_ini_config(path);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  EXPECT_EQ(document->path, path);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(document->sections, (Sections{{"quorvalin", {{"url", "a\nb"}}}}));
}

TEST_F(LoadIniConfig, NamesThePathAsSuppliedInParseFailures) {
  // The returned path is not used, since the test spells its own.
  write_file("bad.ini", "[s]\n\xff");
  // A roundabout spelling shows that the path is not normalised for messages.
  const std::string path = (directory_.path() / "." / "bad.ini").string();
  const auto document = load_ini_config(path);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().message(), "cannot read INI config: invalid UTF-8 in " + path);
}

// A path that cannot be read as a file, in the test's directory (the
// directory itself when empty), and the operating system's code for why.
struct UnreadableCase {
  // Labels the row in test names and output; it is not the file name.
  const char* name;
  std::string_view file;
  // The number expected inside "(os error N)", which differs between platforms.
  int os_error;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }

class UnreadableFile : public LoadIniConfig, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFile, ReportsWhyTheFileCannotBeRead) {
  const auto& file = GetParam().file;
  // The empty case is handled apart because appending an empty path with `/` would add a trailing
  // separator, and the message would then end differently.
  const std::string path = (file.empty() ? directory_.path() : directory_.path() / file).string();
  const std::string os_error = " (os error " + std::to_string(GetParam().os_error) + ")";
  // Only the start and the end are fixed. The system's own description stands between them and
  // varies with the platform, so the number is compared instead.
  EXPECT_THAT(load_ini_config(path),
              test::IsFailure("config_failed", ExitStatus::failure,
                              ::testing::AllOf(::testing::StartsWith("cannot read INI config: "),
                                               ::testing::EndsWith(os_error + " in " + path))));
}

#ifdef _WIN32
// Windows' own codes: ERROR_FILE_NOT_FOUND, and ERROR_ACCESS_DENIED for a
// directory, which cannot be opened as a file at all.
constexpr int kMissingCode = 2, kDirectoryCode = 5;
#else
// On POSIX systems a directory can be opened for reading, and it is the read that then fails with
// EISDIR; a path that does not exist gives ENOENT.
constexpr int kMissingCode = ENOENT, kDirectoryCode = EISDIR;
#endif

// The codes are chosen by the preprocessor above, so the same two rows serve both platforms. An
// empty file name selects the directory itself.
INSTANTIATE_TEST_SUITE_P(LoadIniConfig, UnreadableFile,
                         testing::Values(UnreadableCase{"missing", "missing.ini", kMissingCode},
                                         UnreadableCase{"directory", "", kDirectoryCode}),
                         test::row_name);

}  // namespace
}  // namespace qw::config
