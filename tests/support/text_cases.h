#pragma once
// Data-driven text cases: a folder of case files (the format is in
// support/case_file.h) is one family, each case one GoogleTest test.
//
//   SORVANI_TEXT_CASES(KeltraCheck, "tests/lang/keltra/cases/check",
//                      [](const sorvani::testing::TextCase& c) {
//                        const std::string report = check(c.text("input"));
//                        return sorvani::testing::Outputs{{"report", report}};
//                      });
//
// registers "KeltraCheck.Case/<file>_<case>" for every case of every
// "*.case" file below the folder (a path from the source tree's root), in
// sorted order. The suite name is a class of its own: no TEST may share it. The function reads the case's input sections and returns its
// output sections, in the order they belong in the file. Each output is
// compared byte for byte with the section of that name; a mismatch prints a
// unified diff, a section the case lacks fails as "missing expected section",
// and a section the function neither read nor returned fails as unused (a
// misspelt name, most often). A function that cannot run its case here
// skips it with GTEST_SKIP (from a helper, as its own return type is not
// void): nothing is then compared.
//
// With UPDATE_GOLDEN=1 in the environment, outputs that differ or are missing
// are written into the case file instead (comments, inputs and order kept,
// a missing section added after the case's last one); the test passes with a
// note. Review the change with `git diff` before committing it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/case_file.h"
#include "support/source_paths.h"

namespace sorvani::testing {

// The output sections of one case, as (section name, text), in file order.
using Outputs = std::vector<std::pair<std::string, std::string>>;

// One case as the function under test sees it.
class TextCase {
 public:
  TextCase(std::string file, CaseEntry entry);

  const std::string& file() const { return file_; }  // below the family folder
  const std::string& name() const { return entry_.name; }

  // The content of a section; a test failure and "" when the case lacks it.
  const std::string& text(std::string_view section) const;
  // The content of a section that may be absent; null when it is.
  const std::string* find(std::string_view section) const;
  // The section's lines without their line feeds ("a\nb\n" gives a, b; an
  // empty line is an empty element): one command-line argument per line.
  std::vector<std::string> lines(std::string_view section) const;

  // Names of the sections the function looked at, through any of the above.
  const std::set<std::string, std::less<>>& read_sections() const { return read_; }
  const CaseEntry& entry() const { return entry_; }

 private:
  std::string file_;
  CaseEntry entry_;
  mutable std::set<std::string, std::less<>> read_;
};

using CaseFunction = std::function<Outputs(const TextCase&)>;

// One registered test: a case of a file, or a file or folder that could not
// be read (the test then fails with `problem`).
struct CaseParam {
  std::string test_name;
  std::filesystem::path path;  // the case file
  std::string file;            // its path below the family folder
  CaseEntry entry;
  std::string problem;
};
void PrintTo(const CaseParam& param, std::ostream* out);

// Every case below `root`/`folder` (or `folder` itself when it is absolute).
std::vector<CaseParam> load_text_cases(const std::filesystem::path& root, std::string_view folder);
std::string text_case_test_name(const ::testing::TestParamInfo<CaseParam>& info);

// What comparing a case's outputs found: failures to report, and the
// update written (or "") when updating.
struct CaseVerdict {
  std::vector<std::string> failures;
  std::string note;
};

// Compares (or, with `update`, writes) the outputs of one case.
CaseVerdict judge_text_case(const CaseParam& param, const TextCase& seen, const Outputs& outputs,
                            bool update);

// True when UPDATE_GOLDEN is set to anything but "" or "0".
bool updating_golden();

// Runs one case through the function and reports as GoogleTest failures.
void run_text_case(const CaseParam& param, const CaseFunction& function);

// A unified-style line diff of two texts, for failure messages.
std::string unified_diff(std::string_view expected, std::string_view actual);

class TextCaseSuite : public ::testing::TestWithParam<CaseParam> {};

}  // namespace sorvani::testing

#define SORVANI_TEXT_CASES(suite, folder, ...)                                             \
  class suite : public ::sorvani::testing::TextCaseSuite {};                               \
  TEST_P(suite, Case) { ::sorvani::testing::run_text_case(GetParam(), __VA_ARGS__); }      \
  INSTANTIATE_TEST_SUITE_P(, suite,                                                        \
                           ::testing::ValuesIn(::sorvani::testing::load_text_cases(        \
                               SORVANI_SOURCE_DIR, folder)),                               \
                           ::sorvani::testing::text_case_test_name)
