/*
 * Pins down the INI dialect that parse_ini_config accepts and the errors it gives for the rest.
 * Accepted documents are compared as whole maps of defaults and sections, so an extra or misplaced
 * option fails as surely as a missing one. Refused documents are matched against the exact
 * message, including the line number and the path. The last group goes through load_ini_config and
 * real files, to cover reading from disk and the path that ends up in the result or the error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "config/ini_document.hpp"
#include "support/failure_matcher.hpp"
#include "support/temporary_directory.hpp"

namespace qw::config {
namespace {

using Sections = std::unordered_map<std::string, OptionMap>;

// Only a label, since the parser gets its content directly and opens nothing. The refusal test
// spells the same name out in its expected suffix, so the two have to change together.
constexpr std::string_view kPath = "cfg.ini";

// ---------------------------------------------------------------------------
// Documents that parse.

struct ParseCase {
  std::string_view description;
  std::string_view content;
  // Options of [DEFAULT] are expected here and not inside the sections: the parser keeps them
  // apart and does not copy them into each section.
  OptionMap defaults;
  Sections sections;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.description; }

class ParsesDocument : public testing::TestWithParam<ParseCase> {};

// The error message is streamed only when the assertion fails, which is the only time error() may
// be called.
TEST_P(ParsesDocument, YieldsOptionsAndSections) {
  const auto& c = GetParam();
  const auto document = parse_ini_config(c.content, kPath);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  EXPECT_EQ(document->path, kPath);
  EXPECT_EQ(document->defaults, c.defaults);
  EXPECT_EQ(document->sections, c.sections);
}

// A header runs to the last closing bracket on its line: "[a]b]" names "a]b", while "[x] [y" names
// "x" because nothing closes after it. Names keep their spaces and case, so "default" in lower
// case is an ordinary section. A byte-order mark on the second line is not skipped but becomes
// part of the option name.
INSTANTIATE_TEST_SUITE_P(
    Layout, ParsesDocument,
    testing::Values(
        ParseCase{"empty file", "", {}, {}},
        ParseCase{"blank and comment lines only", "\n  \t\n# a\n; b\n   # indented\n\r\n", {}, {}},
        ParseCase{"section names are kept as written",
                  "[quorvalin]\n[ quorvalin ]\n[Quorvalin]\n[default]\n",
                  {},
                  {{"quorvalin", {}}, {" quorvalin ", {}}, {"Quorvalin", {}}, {"default", {}}}},
        ParseCase{"a header ends at its last bracket",
                  "[a]b]\n[s] ; note\n[]]\n[x] [y\n",
                  {},
                  {{"a]b", {}}, {"s", {}}, {"]", {}}, {"x", {}}}},
        ParseCase{"DEFAULT blocks merge and are no section",
                  "[DEFAULT]\na = 1\n[s]\nb = 2\n[DEFAULT]\nc = 3\n",
                  {{"a", "1"}, {"c", "3"}},
                  {{"s", {{"b", "2"}}}}},
        ParseCase{"a byte-order mark only counts at the start",
                  "\xEF\xBB\xBF[s]\n\xEF\xBB\xBFx = 1\n",
                  {},
                  {{"s", {{"\xEF\xBB\xBFx", "1"}}}}}));

// Whichever of ":" and "=" comes first splits the line, so "a:b=c" gives a the value "b=c". A "#"
// or ";" starts a comment only at the beginning of a line; after a value it is kept. Lower-casing
// can lengthen a name, as U+0130 becomes "i" plus a combining dot, and it depends on position, as
// the last sigma of a word takes its final form.
INSTANTIATE_TEST_SUITE_P(
    Options, ParsesDocument,
    testing::Values(
        ParseCase{"the first delimiter splits name and value",
                  "[s]\na:b=c\nb=c:d\nkey =\nx = 1 ; note # too\n#y = 2\n",
                  {},
                  {{"s", {{"a", "b=c"}, {"b", "c:d"}, {"key", ""}, {"x", "1 ; note # too"}}}}},
        ParseCase{"names and values are trimmed with Unicode whitespace",
                  "[s]\n  Name\u00a0\t: \u3000v a l\u2003\n",
                  {},
                  {{"s", {{"name", "v a l"}}}}},
        ParseCase{
            "names are lower-cased with the full mapping",
            "[s]\n\u0130 = 1\n\u039f\u0394\u039f\u03a3 = 2\nStra\u00dfe = 3\n",
            {},
            {{"s", {{"i\u0307", "1"}, {"\u03bf\u03b4\u03bf\u03c2", "2"}, {"stra\u00dfe", "3"}}}}},
        ParseCase{"a name may hold brackets, hashes and percent signs",
                  "[s]\na [%] #b = v\n",
                  {},
                  {{"s", {{"a [%] #b", "v"}}}}},
        ParseCase{
            "U+2028 is no line end", "[s]\nx = a\u2028b\n", {}, {{"s", {{"x", "a\u2028b"}}}}}));

// A line continues the value when it is indented deeper than the option's own line. With x at 2,
// lines at 4 and 3 are joined even if they look like "b = c", and y at 1 starts a new option.
// Depth is counted in characters: one ideographic space takes three bytes but is depth 1, so a
// line with two spaces continues it. Comment lines vanish without ending the value, and blank ones
// are kept only if more of the value follows.
INSTANTIATE_TEST_SUITE_P(
    Continuations, ParsesDocument,
    testing::Values(ParseCase{"blank lines inside a value stay, those at its end go",
                              "[s]\nurl = a\n  b\n\n  c\n\nnext = 1\n",
                              {},
                              {{"s", {{"url", "a\nb\n\nc"}, {"next", "1"}}}}},
                    ParseCase{"blank lines at the end of the file go",
                              "[s]\nx = a\n  b  \n \t \n\n",
                              {},
                              {{"s", {{"x", "a\nb"}}}}},
                    ParseCase{"comment lines inside a value are skipped",
                              "[s]\nx = a\n  # note\n; other\n  b\n",
                              {},
                              {{"s", {{"x", "a\nb"}}}}},
                    ParseCase{"an empty first value line survives",
                              "[s]\nx =\n  a\n",
                              {},
                              {{"s", {{"x", "\na"}}}}},
                    ParseCase{"every line deeper than the option line continues it",
                              "[s]\n  x = 1\n    a\n   b = c\n y = 2\n",
                              {},
                              {{"s", {{"x", "1\na\nb = c"}, {"y", "2"}}}}},
                    ParseCase{"an indented first option sets the level",
                              "[s]\n   x = 1\ny = 2\n z\n",
                              {},
                              {{"s", {{"x", "1"}, {"y", "2\nz"}}}}},
                    ParseCase{"a shallower option after an indented one is an option",
                              "[s]\n   x = 1\n  y = 2\n",
                              {},
                              {{"s", {{"x", "1"}, {"y", "2"}}}}},
                    ParseCase{"indentation counts characters, not bytes",
                              "[s]\n\u3000x = 1\n  y = 2\n",
                              {},
                              {{"s", {{"x", "1\ny = 2"}}}}},
                    ParseCase{"an indented header continues the value",
                              "[s]\nx = 1\n  [other]\n",
                              {},
                              {{"s", {{"x", "1\n[other]"}}}}},
                    ParseCase{"an indented header with no option before it is a header",
                              "[s]\n  [t]\n  x = 1\n",
                              {},
                              {{"s", {}}, {"t", {{"x", "1"}}}}},
                    ParseCase{"a header ends the value",
                              "[DEFAULT]\nx = 1\n[s]\n  y = 2\n",
                              {{"x", "1"}},
                              {{"s", {{"y", "2"}}}}},
                    ParseCase{"continuations of DEFAULT options go to the defaults",
                              "[DEFAULT]\nx = 1\n\n  2\n",
                              {{"x", "1\n\n2"}},
                              {}},
                    ParseCase{"line ends may be mixed",
                              "[s]\r\nx = 1\r  y\rz = 2\n\r\n  w\r",
                              {},
                              {{"s", {{"x", "1\ny"}, {"z", "2\n\nw"}}}}}));

// ---------------------------------------------------------------------------
// Documents that are refused; the first defect is the one reported.

struct RejectCase {
  std::string_view description;
  // A view with its own length, so a row can contain NUL bytes.
  std::string_view content;
  std::string_view message;  // without the " in <path>" suffix
};

void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.description; }

class RejectsDocument : public testing::TestWithParam<RejectCase> {};

// The row leaves out the path, which is appended here; all refusals share one code and exit
// status.
TEST_P(RejectsDocument, NamesTheDefectTheLineAndTheFile) {
  const auto& c = GetParam();
  const auto document = parse_ini_config(c.content, kPath);
  EXPECT_THAT(document, test::IsFailure("config_failed", ExitStatus::failure, std::string(c.message) + " in cfg.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Encoding, RejectsDocument,
    testing::Values(
        RejectCase{"stray byte", "[s]\nx = \xff\n", "cannot read INI config: invalid UTF-8"},
        RejectCase{"UTF-16 with its byte-order mark", std::string_view("\xff\xfe[\0s\0]\0", 8),
                   "cannot read INI config: invalid UTF-8"},
        RejectCase{"encoded surrogate", "[s]\nx = \xed\xa0\x80\n",
                   "cannot read INI config: invalid UTF-8"},
        RejectCase{"overlong encoding", "[s]\nx = \xc0\xaf\n",
                   "cannot read INI config: invalid UTF-8"},
        RejectCase{"truncated sequence after a byte-order mark", "\xEF\xBB\xBF\xE2\x82",
                   "cannot read INI config: invalid UTF-8"},
        RejectCase{"encoding is checked before any line", "x\n\xff",
                   "cannot read INI config: invalid UTF-8"}));

// Empty brackets are no header, so the error depends on what came before: ahead of any section
// they count as a missing header, later as an invalid line. A no-break space before "=" is trimmed
// away, which leaves an empty name.
INSTANTIATE_TEST_SUITE_P(
    Structure, RejectsDocument,
    testing::Values(
        RejectCase{"option before any header", "a = 1\n",
                   "MissingSectionHeaderError: file contains no section headers at line 1"},
        RejectCase{"indented option before any header", "# c\n\n   a = 1\n",
                   "MissingSectionHeaderError: file contains no section headers at line 3"},
        RejectCase{"empty brackets first", "[]\n[s]\n",
                   "MissingSectionHeaderError: file contains no section headers at line 1"},
        RejectCase{"empty brackets after a header", "[s]\n[]x\n",
                   "ParsingError: invalid line at 2"},
        RejectCase{"line without a delimiter", "[s]\nx = 1\nnovalue\n",
                   "ParsingError: invalid line at 3"},
        RejectCase{"delimiter without a name", "[s]\n \u00a0= x\n",
                   "ParsingError: empty option name at line 2"},
        RejectCase{"colon without a name", "[s]\n:\n", "ParsingError: empty option name at line 2"},
        RejectCase{"the first defect wins", "[s]\nbad\n[s]\n", "ParsingError: invalid line at 2"}));

INSTANTIATE_TEST_SUITE_P(
    Duplicates, RejectsDocument,
    testing::Values(
        RejectCase{"section", "[s]\nx = 1\n[t]\n[s]\n",
                   R"(DuplicateSectionError: section "s" already exists at line 4)"},
        RejectCase{"section with a tab", "[a\tb]\n[a\tb]\n",
                   R"(DuplicateSectionError: section "a\tb" already exists at line 2)"},
        RejectCase{"option differing in case", "[s]\nKey = 1\nkey = 2\n",
                   R"(DuplicateOptionError: option "key" in section "s" already exists at line 3)"},
        RejectCase{"option differing in full lower-casing", "[s]\n\u0130 = 1\ni\u0307 = 2\n",
                   "DuplicateOptionError: option \"i\\u{307}\" in section \"s\" already exists "
                   "at line 3"},
        RejectCase{"option with a different delimiter", "[s]\nx: 1\nx = 2\n",
                   R"(DuplicateOptionError: option "x" in section "s" already exists at line 3)"},
        RejectCase{
            "option in two DEFAULT blocks", "[DEFAULT]\na = 1\n[s]\n[DEFAULT]\nA = 2\n",
            R"(DuplicateOptionError: option "a" in section "DEFAULT" already exists at line 5)"},
        RejectCase{
            "section name quoted with its escapes", "[\"q\u00a0\"]\nx=1\nx=2\n",
            R"(DuplicateOptionError: option "x" in section "\"q\u{a0}\"" already exists at line 3)"}));

INSTANTIATE_TEST_SUITE_P(
    LineNumbers, RejectsDocument,
    testing::Values(RejectCase{"CR LF ends one line", "[s]\r\nx = 1\r\nbad\r\n",
                               "ParsingError: invalid line at 3"},
                    RejectCase{"two carriage returns end two lines", "[s]\nx = 1\r\rb\n",
                               "ParsingError: invalid line at 4"},
                    RejectCase{"LF CR ends two lines", "[s]\n\rb",
                               "ParsingError: invalid line at 3"},
                    RejectCase{"blank and comment lines are counted", "\n;c\n[s]\n\n  \n#\nb",
                               "ParsingError: invalid line at 7"},
                    RejectCase{"continuation lines are counted", "[s]\nx = 1\n  a\n  b\n[s]\n",
                               R"(DuplicateSectionError: section "s" already exists at line 5)"}));

// ---------------------------------------------------------------------------
// Reading from disk.

class LoadIniConfig : public testing::Test {
 protected:
  // Content is passed on as given, byte-order marks and carriage returns included, and the
  // returned text is the path to hand to the loader.
  std::string write_file(const std::string& name, std::string_view content) {
    return directory_.write(name, content).string();
  }

  // Open to the tests because some need paths that write_file does not produce, such as a missing
  // file or the directory itself.
  test::TemporaryDirectory directory_;
};

// One file combines an accented name, a byte-order mark and CR LF line ends. The mark must be gone
// before the header is read, or the first line would not be a header.
TEST_F(LoadIniConfig, ReadsTheFileBehindTheGivenPath) {
  const auto path = write_file("sett\u00e9.ini", "\xEF\xBB\xBF[quorvalin]\r\nurl = a\r\n  b\r\n");
  const auto document = load_ini_config(path);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  EXPECT_EQ(document->path, path);
  EXPECT_EQ(document->sections, (Sections{{"quorvalin", {{"url", "a\nb"}}}}));
}

TEST_F(LoadIniConfig, NamesThePathAsSuppliedInParseFailures) {
  // The file can be read but not decoded, so the failure comes from parsing and not from opening.
  write_file("bad.ini", "[s]\n\xff");
  // A roundabout spelling shows that the path is not normalised for messages.
  const std::string path = (directory_.path() / "." / "bad.ini").string();
  const auto document = load_ini_config(path);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().message(), "cannot read INI config: invalid UTF-8 in " + path);
}

// A missing file and a directory fail for different reasons, and the system's own error number has
// to survive into the message.
TEST_F(LoadIniConfig, ReportsWhyTheFileCannotBeRead) {
  const std::string missing = (directory_.path() / "missing.ini").string();
  const std::string directory = directory_.path().string();
#ifdef _WIN32
  // Windows' own codes: ERROR_FILE_NOT_FOUND, and ERROR_ACCESS_DENIED for a
  // directory, which cannot be opened as a file at all.
  const int missing_code = 2, directory_code = 5;
#else
  // On POSIX systems a directory may be opened for reading; it is the read that then fails with
  // EISDIR.
  const int missing_code = ENOENT, directory_code = EISDIR;
#endif
  for (const auto& path : {missing, directory}) {
    SCOPED_TRACE(path);
    // For the missing file on Linux this gives " (os error 2)", as ENOENT is 2 there.
    const std::string os_error =
        " (os error " + std::to_string(path == missing ? missing_code : directory_code) + ")";
    // The system's description in the middle varies with platform and language, so only the fixed
    // start and the ending with number and path are matched.
    EXPECT_THAT(load_ini_config(path),
                test::IsFailure("config_failed", ExitStatus::failure,
                                ::testing::AllOf(::testing::StartsWith("cannot read INI config: "),
                                                 ::testing::EndsWith(os_error + " in " + path))));
  }
}

}  // namespace
}  // namespace qw::config
