// Reading and parsing of the INI configuration file: full-line comments,
// [section] headers, "name = value" / "name: value" options with
// case-insensitive names, values continued on deeper-indented lines, and no
// duplicates. Values are stored raw; references are expanded on lookup.

#include <optional>

#include "base/return_if_error.hpp"
#include "config/config_failure.hpp"
#include "config/ini_document.hpp"
#include "platform/file.hpp"
#include "text/unicode.hpp"

namespace qw::config {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultSection = "DEFAULT";

// Hands out the lines of a text. CR LF, a lone CR and LF each end a line; a
// line end at the very end of the text does not begin another, empty line.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) {
      const std::string_view line = text_.substr(pos_);
      pos_ = text_.size();
      return line;
    }
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Leading whitespace counted in characters, so that a tab or an ideographic
// space weighs the same as a plain space.
std::size_t indentation_of(std::string_view raw_line) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < raw_line.size() && text::is_white_space(text::next_code_point(raw_line, pos))) {
    ++count;
  }
  return count;
}

// "[name]" and "[name] anything": the name runs to the last "]", which must
// leave room for at least one character, so "[]" is no header.
std::optional<std::string_view> section_header_name(std::string_view text) {
  if (!text.starts_with('[')) return std::nullopt;
  const std::size_t close = text.rfind(']');
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  return text.substr(1, close - 1);
}

// The state of one pass over the lines of one file.
class IniParser {
 public:
  explicit IniParser(std::string_view path) { document_.path = path; }
  IniParser(const IniParser&) = delete;
  IniParser& operator=(const IniParser&) = delete;

  std::expected<IniDocument, WaiterError> parse(std::string_view text) && {
    LineSplitter lines(text);
    while (const auto raw_line = lines.next()) {
      auto read = read_line(*raw_line);
      QW_RETURN_IF_ERROR(read);
    }
    // Blank lines were kept while a value could still continue; the ones at
    // its end belong to nothing.
    const auto trim_values = [](OptionMap& options) {
      for (auto& [name, value] : options) value.resize(text::trim_white_space_end(value).size());
    };
    trim_values(document_.defaults);
    for (auto& [name, options] : document_.sections) trim_values(options);
    return std::move(document_);
  }

 private:
  std::expected<void, WaiterError> read_line(std::string_view raw_line) {
    ++line_number_;
    const std::string_view text = text::trim_white_space(raw_line);
    if (text.empty()) {
      if (current_value_ != nullptr) *current_value_ += '\n';
      return {};
    }
    if (text.starts_with('#') || text.starts_with(';')) return {};
    const std::size_t indentation = indentation_of(raw_line);
    if (current_value_ != nullptr && indentation > indentation_level_) {
      *current_value_ += '\n';
      *current_value_ += text;
      return {};
    }
    if (const auto name = section_header_name(text)) return enter_section(*name, indentation);
    if (current_options_ == nullptr) {
      return fail("MissingSectionHeaderError: file contains no section headers at line " +
                  line_number_text());
    }
    return add_option(text, indentation);
  }

  std::expected<void, WaiterError> enter_section(std::string_view name, std::size_t indentation) {
    if (name == kDefaultSection) {
      current_options_ = &document_.defaults;
    } else {
      const auto [section, inserted] = document_.sections.try_emplace(std::string(name));
      if (!inserted) {
        return fail("DuplicateSectionError: section " + quote_for_message(name) +
                    " already exists at line " + line_number_text());
      }
      current_options_ = &section->second;
    }
    current_section_ = name;
    current_value_ = nullptr;
    indentation_level_ = indentation;
    return {};
  }

  std::expected<void, WaiterError> add_option(std::string_view text, std::size_t indentation) {
    const std::size_t delimiter = text.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      return fail("ParsingError: invalid line at " + line_number_text());
    }
    const std::string_view written_name = text::trim_white_space_end(text.substr(0, delimiter));
    if (written_name.empty()) {
      return fail("ParsingError: empty option name at line " + line_number_text());
    }
    std::string name = text::to_lower(written_name);
    const auto [option, inserted] =
        current_options_->try_emplace(name, text::trim_white_space(text.substr(delimiter + 1)));
    if (!inserted) {
      return fail("DuplicateOptionError: option " + quote_for_message(name) + " in section " +
                  quote_for_message(current_section_) + " already exists at line " +
                  line_number_text());
    }
    current_value_ = &option->second;
    indentation_level_ = indentation;
    return {};
  }

  std::string line_number_text() const { return std::to_string(line_number_); }

  std::unexpected<WaiterError> fail(const std::string& defect) const {
    return std::unexpected(config_failure(defect, document_.path));
  }

  IniDocument document_;
  std::size_t line_number_ = 0;
  std::string current_section_;
  // Options of the current section; null before the first header.
  OptionMap* current_options_ = nullptr;
  // Value of the current option, the one continuation lines extend; null
  // right after a header. Map nodes stay put, so the pointers remain valid.
  std::string* current_value_ = nullptr;
  std::size_t indentation_level_ = 0;
};

}  // namespace

std::expected<IniDocument, WaiterError> parse_ini_config(std::string_view content,
                                                         std::string_view path) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  if (!text::is_valid_utf8(content)) {
    return std::unexpected(config_failure("cannot read INI config: invalid UTF-8", path));
  }
  return IniParser(path).parse(content);
}

std::expected<IniDocument, WaiterError> load_ini_config(std::string_view path) {
  const auto content = platform::read_whole_file(platform::path_from_utf8(path));
  if (!content) {
    return std::unexpected(config_failure("cannot read INI config: " + content.error().text, path));
  }
  return parse_ini_config(*content, path);
}

}  // namespace qw::config
