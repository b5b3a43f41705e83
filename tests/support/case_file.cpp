/*
 * Reads the marker-based text format into a record and writes such a record back. The parser cuts
 * the text into lines and hands each to a Reader, which opens a case, opens a section or appends
 * content; the first Status that is an error ends the parse. The writer puts one backslash before
 * lines that would read as markers or as escaped ones, and the reader takes one off, so content
 * survives the round trip.
 */
#include "support/case_file.h"

#include <algorithm>

namespace sorvani::testing {
namespace {

constexpr std::string_view kCaseMarker = "=== ";
constexpr std::string_view kSectionMarker = "--- ";
constexpr std::string_view kNoEol = " (no eol)";

bool starts_with_marker(std::string_view line) {
  return line.starts_with(kCaseMarker) || line.starts_with(kSectionMarker);
}

// Backslashes followed by a marker: the escaped form of a content line.
bool is_escaped_marker(std::string_view line) {
  // For "\--- a/x" `slashes` is 1 and the rest starts with a marker. It is 0 for a line without a
  // leading backslash and npos for one of backslashes alone; neither counts as escaped.
  const std::size_t slashes = line.find_first_not_of('\\');
  return slashes != 0 && slashes != std::string_view::npos &&
         starts_with_marker(line.substr(slashes));
}

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Every line of `text` that would read as a marker (or as an escaped one)
// gets one more backslash.
std::string escape_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (starts_with_marker(line) || is_escaped_marker(line)) out += '\\';
    out += line;
    if (end < text.size()) out += '\n';
    // After the last line this is at least text.size(), so a final line feed does not produce an
    // extra empty line.
    start = end + 1;
  }
  return out;
}

Error error_at(std::size_t line, std::string_view what) {
  return Error("line " + std::to_string(line) + ": " + std::string(what));
}

// Reading state: which section the content lines go to.
struct Reader {
  CaseFile file;
  CaseSection* section = nullptr;  // null while reading the comment
  bool drop_final_line_feed = false;
  bool seen_marker = false;

  void close_section() {
    // Content that does not end in a line feed is stored with one, so that the next marker starts
    // its own line. Only that one is dropped: "a\n" becomes "a".
    if (section && drop_final_line_feed && section->content.ends_with('\n')) {
      section->content.pop_back();
    }
    section = nullptr;
    drop_final_line_feed = false;
  }

  Status open_case(std::size_t number, std::string_view name) {
    if (name.empty()) return error_at(number, "a case needs a name after \"=== \"");
    // A marker seen while `named` is false means a section has already made the unnamed case, and
    // one file cannot mix the two forms.
    if (seen_marker && !file.named) return error_at(number, "a section comes before the first case");
    for (const CaseEntry& entry : file.cases) {
      if (entry.name == name) return error_at(number, "a second case named \"" + std::string(name) + "\"");
    }
    close_section();
    file.named = true;
    seen_marker = true;
    file.cases.push_back(CaseEntry{std::string(name), {}, number});
    return ok_status();
  }

  Status open_section(std::size_t number, std::string_view name) {
    bool no_eol = false;
    // The suffix is cut before the name is checked, so "--- out (no eol)" opens a section named
    // "out".
    if (name.ends_with(kNoEol)) {
      name = trim_trailing_blanks(name.substr(0, name.size() - kNoEol.size()));
      no_eol = true;
    }
    if (name.empty()) return error_at(number, "a section needs a name after \"--- \"");
    close_section();
    // A section as the very first marker makes the file's single unnamed case; `named` stays
    // false.
    if (!seen_marker) file.cases.push_back(CaseEntry{{}, {}, number});
    seen_marker = true;
    CaseEntry& entry = file.cases.back();
    if (find_section(entry, name)) {
      return error_at(number, "a second section named \"" + std::string(name) + "\" in one case");
    }
    entry.sections.push_back(CaseSection{std::string(name), {}});
    // Taken after the push_back, which may move the sections. close_section clears the pointer
    // before another section is added.
    section = &entry.sections.back();
    drop_final_line_feed = no_eol;
    return ok_status();
  }

  Status add_line(std::size_t number, std::string_view line, bool line_feed) {
    if (is_escaped_marker(line)) line.remove_prefix(1);
    std::string& target = section ? section->content : file.comment;
    // Between a case line and its first section even a blank line is refused, since the record has
    // no place to keep it.
    if (!section && seen_marker) return error_at(number, "text outside a section");
    target += line;
    if (line_feed) target += '\n';
    return ok_status();
  }
};

}  // namespace

Result<CaseFile> parse_case_file(std::string_view text) {
  Reader reader;
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const bool line_feed = end < text.size();
    start = end + 1;
    Status status;
    if (line.starts_with(kCaseMarker)) {
      status = reader.open_case(number, trim_trailing_blanks(line.substr(kCaseMarker.size())));
    } else if (line.starts_with(kSectionMarker)) {
      status = reader.open_section(number, trim_trailing_blanks(line.substr(kSectionMarker.size())));
    } else {
      status = reader.add_line(number, line, line_feed);
    }
    if (!status.ok()) return std::move(status).error();
  }
  // No marker follows the last section, so its "(no eol)" line feed has to be dropped here.
  reader.close_section();
  if (reader.file.cases.empty()) return Error("no \"--- <section>\" line: the file holds no case");
  return std::move(reader.file);
}

std::string write_case_file(const CaseFile& file) {
  std::string out = escape_lines(file.comment);
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  for (const CaseEntry& entry : file.cases) {
    if (file.named) out += std::string(kCaseMarker) + entry.name + "\n";
    for (const CaseSection& section : entry.sections) {
      // Empty content needs no suffix: a section without lines already reads back as empty.
      const bool no_eol = !section.content.empty() && !section.content.ends_with('\n');
      out += std::string(kSectionMarker) + section.name;
      out += no_eol ? std::string(kNoEol) + "\n" : "\n";
      out += escape_lines(section.content);
      if (no_eol) out += '\n';
    }
  }
  return out;
}

const CaseSection* find_section(const CaseEntry& entry, std::string_view name) {
  for (const CaseSection& section : entry.sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

CaseSection* find_section(CaseEntry& entry, std::string_view name) {
  // as_const picks the const overload, without which this would call itself. The cast only gives
  // back the access the caller had.
  return const_cast<CaseSection*>(find_section(std::as_const(entry), name));
}

}  // namespace sorvani::testing
