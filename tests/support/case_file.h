#pragma once
// The case file: fixed texts (diagnostics, refusals, help, reports) kept as
// data beside the tests that check them, so a new case is a new file.
//
//   Lines before the first marker are a comment.
//   === <case name>          starts a case (a file without one holds one
//                            unnamed case)
//   --- <section name>       starts a section of the current case
//   --- <section name> (no eol)
//                            the same, for content that does not end in a
//                            line feed
//
// A section's content is every byte up to the next marker line or the end
// of the file; the line feed before the next marker belongs to the content
// (with "(no eol)" it is dropped). A marker is a line beginning with "=== "
// or "--- "; trailing blanks and a carriage return after the name are not
// part of it. Every other byte, carriage returns and trailing spaces
// included, is content.
//
// Escaping: a content (or comment) line that would read as a marker is
// written with one backslash more in front: "--- a/x" is stored as
// "\--- a/x", and "\--- a/x" as "\\--- a/x". Reading removes one backslash
// from any line made of one or more backslashes followed by "=== " or
// "--- ". No other line is changed.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::testing {

struct CaseSection {
  std::string name;
  std::string content;
};

struct CaseEntry {
  std::string name;  // empty for the one case of a file without "===" lines
  std::vector<CaseSection> sections;
  std::size_t line = 0;  // where the case starts, set by reading; not written
};

struct CaseFile {
  std::string comment;    // whole lines, unescaped
  bool named = false;     // the cases are started by "=== name" lines
  std::vector<CaseEntry> cases;
};

// Refused, with the line number: a section before the first case of a file
// that has cases, text outside any section, an empty name, a repeated case
// or section name, a file without any section.
Result<CaseFile> parse_case_file(std::string_view text);

// The file's text; parse_case_file gives back the same record.
std::string write_case_file(const CaseFile& file);

// The section of that name, or null.
const CaseSection* find_section(const CaseEntry& entry, std::string_view name);
CaseSection* find_section(CaseEntry& entry, std::string_view name);

}  // namespace sorvani::testing
