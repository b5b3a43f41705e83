/*
 * Turns *.case files into GoogleTest parameters, runs a test's function on each case and compares
 * the returned sections with those in the file. load_text_cases finds, parses and names the cases;
 * run_text_case calls the function with a TextCase, which records the sections it asks for, and
 * hands everything to judge_text_case. The verdict lists failures with line diffs or, when
 * updating, the case file is rewritten under a folder lock. Problems met while loading travel as
 * parameters too, so they show up as failing tests.
 */
#include "support/text_cases.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <system_error>

#include "base/fs/fs.h"

namespace sorvani::testing {
namespace {

namespace stdfs = std::filesystem;

// GoogleTest accepts only ASCII letters, digits and '_' in a test's name.
std::string test_name_part(std::string_view text) {
  // A run of other characters becomes a single '_', and none is left at either end: "a b--c!"
  // gives "a_b_c". An underscore counts as such a character itself. Text without an ASCII letter
  // or digit gives an empty name.
  std::string name;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

std::string case_label(const CaseParam& param) {
  return param.entry.name.empty() ? param.file : param.file + " [" + param.entry.name + "]";
}

// Carries a loading problem in place of a case. run_text_case reports it as a failure and does not
// call the test's function.
CaseParam problem_param(std::string test_name, stdfs::path path, std::string problem) {
  CaseParam param;
  param.test_name = std::move(test_name);
  param.file = path.filename().string();
  param.path = std::move(path);
  param.problem = std::move(problem);
  return param;
}

std::vector<stdfs::path> case_files_below(const stdfs::path& folder) {
  std::vector<stdfs::path> files;
  std::error_code error;
  for (stdfs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".case") files.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the order of the tests, and the numbers given to
  // repeated names, the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Two cases may still sanitise to one name ("a b" and "a_b"); GoogleTest
// refuses to start with a repeated name, so later ones get a number.
void make_names_unique(std::vector<CaseParam>& params) {
  std::set<std::string> taken;
  for (CaseParam& param : params) {
    if (param.test_name.empty()) param.test_name = "case";
    const std::string base = param.test_name;
    // Three cases called "a_b" become "a_b", "a_b_2" and "a_b_3". Numbered names are checked
    // against the taken ones as well, so a case already named "a_b_2" pushes the next number on.
    for (int n = 2; taken.contains(param.test_name); ++n) param.test_name = base + "_" + std::to_string(n);
    taken.insert(param.test_name);
  }
}

// Holds an exclusive lock on a folder while a case file in it is rewritten:
// the cases of one file run as separate processes under `ctest -j`, and each
// reads, changes and replaces the whole file.
class FolderLock {
 public:
  // The lock is on the folder because the file gets replaced: a lock on the old file would not
  // hold off a process that opens the new one. It is advisory and works only among processes that
  // take it too.
  explicit FolderLock(const stdfs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    // Closing the descriptor releases the lock. O_CLOEXEC above keeps programs started meanwhile
    // from inheriting it and holding the lock longer.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// The pointer leads into file.cases, so it is valid only while that vector is neither changed nor
// destroyed.
CaseEntry* find_case(CaseFile& file, std::string_view name) {
  for (CaseEntry& entry : file.cases) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Writes the outputs into the case as it is on disk now (another case of
// the same file may have been updated since this process read it).
Status update_case_file(const stdfs::path& path, std::string_view case_name, const Outputs& outputs) {
  // Must come before the read: two processes that both read the old text would each write it back,
  // and the later one would undo the other's update.
  FolderLock lock(path.parent_path());
  auto text = fs::read_file(path);
  if (!text.ok()) return std::move(text).error().context("cannot read " + path.string());
  auto file = parse_case_file(*text);
  if (!file.ok()) return std::move(file).error().context("cannot read " + path.string());
  CaseEntry* entry = find_case(*file, case_name);
  if (!entry) return Error("the case is no longer in " + path.string());
  // Existing sections keep their place and new ones go to the end of the case. Sections the
  // function did not return, such as its inputs, stay untouched.
  for (const auto& [name, content] : outputs) {
    if (CaseSection* section = find_section(*entry, name)) {
      section->content = content;
    } else {
      entry->sections.push_back(CaseSection{name, content});
    }
  }
  const std::string updated = write_case_file(*file);
  // Equal text is not written again, so the file and its modification time stay as they are.
  if (updated == *text) return ok_status();
  return fs::write_file_atomic(path, updated).context("cannot write " + path.string());
}

// Accepts "out", but refuses an empty name, " out", a name holding a line feed, and "out (no
// eol)".
bool valid_section_name(std::string_view name) {
  return !name.empty() && name.find('\n') == std::string_view::npos && name.front() != ' ' &&
         name.back() != ' ' && !name.ends_with("(no eol)");
}

// Outputs that could not be written into a case file; comparing or
// updating them would be meaningless.
std::vector<std::string> output_failures(const Outputs& outputs) {
  std::vector<std::string> failures;
  std::set<std::string, std::less<>> produced;
  for (const auto& [name, content] : outputs) {
    if (!valid_section_name(name)) {
      failures.push_back("output section name " + std::string(name.empty() ? "\"\"" : "\"" + name + "\"") +
                         " cannot be written");
    } else if (!produced.insert(name).second) {
      // The first use of a name passes and each repeat is reported, so a name returned three times
      // gives two failures.
      failures.push_back("output section \"" + name + "\" returned twice");
    }
  }
  return failures;
}

// A section the function neither read nor returned: no update can mend it.
std::vector<std::string> unused_sections(const CaseParam& param, const TextCase& seen, const Outputs& outputs) {
  // Depends on TextCase::find having noted each name it was asked for, so it is meaningful only
  // after the test's function has run.
  std::vector<std::string> failures;
  for (const CaseSection& section : param.entry.sections) {
    const bool produced = std::any_of(outputs.begin(), outputs.end(),
                                      [&](const auto& output) { return output.first == section.name; });
    if (!produced && !seen.read_sections().contains(section.name)) {
      failures.push_back("section \"" + section.name + "\" of " + case_label(param) +
                         " is neither read nor produced by the test (misspelt?)");
    }
  }
  return failures;
}

// --- diff -------------------------------------------------------------------

// Lines with their line feeds, so that a missing final line feed differs.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further line feed, find gives npos and the minimum falls on the last character:
    // "a\nb" gives "a\n" and "b". Empty text gives no lines. The views point into `text`, which
    // must outlive them.
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1);
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

// A line as shown in a diff: control characters escaped, trailing blanks
// made visible, and a note where the final line feed is missing.
std::string shown_line(char mark, std::string_view line) {
  const bool line_feed = line.ends_with('\n');
  // Taken off before trailing blanks are measured, since a line feed at the end would hide them. A
  // removed "a \n" is shown as "-a" followed by a middle dot.
  if (line_feed) line.remove_suffix(1);
  std::size_t body_end = line.size();
  while (body_end > 0 && (line[body_end - 1] == ' ' || line[body_end - 1] == '\t')) --body_end;
  std::string out(1, mark);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and be escaped as control
    // characters; the cast lets UTF-8 text through unchanged.
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (i >= body_end) {
      out += c == ' ' ? "\xC2\xB7" : "\\t";  // middle dot for a trailing blank
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 && c != '\t') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\n';
  if (!line_feed) out += "\\ No newline at end of text\n";
  return out;
}

enum class Edit { Keep, Remove, Add };

// The shortest edit script by longest common subsequence, on the lines
// between the common start and end (which are kept).
std::vector<std::pair<Edit, std::string_view>> edit_script(const std::vector<std::string_view>& a,
                                                           const std::vector<std::string_view>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  // Subtracting `head` keeps the two ends from sharing a line. For one line "x" against two, the
  // head takes the only line of `a`, and the tail must stay 0.
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t n = a.size() - head - tail;
  const std::size_t m = b.size() - head - tail;
  std::vector<std::pair<Edit, std::string_view>> script;
  for (std::size_t i = 0; i < head; ++i) script.emplace_back(Edit::Keep, a[i]);
  // Bounds the table's memory and time: middles of 2000 by 2000 lines are still aligned, larger
  // products are not.
  if (n * m <= 4'000'000) {
    // lcs[i][j]: longest common subsequence of a[head+i..] and b[head+j..].
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
    // Filled from the end because each cell reads the row below and the column to its right. The
    // extra row and column stay 0 and stand for an exhausted side.
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        lcs[i][j] = a[head + i] == b[head + j] ? lcs[i + 1][j + 1] + 1
                                               : std::max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    std::size_t i = 0, j = 0;
    // Walks the table from the start. On a tie the removal comes first, so "x" against "y" gives
    // -x, then +y. The test for j == m has to precede the lookup of lcs[i][j + 1], which would lie
    // outside the row.
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        script.emplace_back(Edit::Keep, a[head + i++]);
        ++j;
      } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
        script.emplace_back(Edit::Remove, a[head + i++]);
      } else {
        script.emplace_back(Edit::Add, b[head + j++]);
      }
    }
  } else {
    // Too large to align: the whole middle as removed, then added.
    for (std::size_t i = 0; i < n; ++i) script.emplace_back(Edit::Remove, a[head + i]);
    for (std::size_t j = 0; j < m; ++j) script.emplace_back(Edit::Add, b[head + j]);
  }
  for (std::size_t i = a.size() - tail; i < a.size(); ++i) script.emplace_back(Edit::Keep, a[i]);
  return script;
}

}  // namespace

// --- TextCase ---------------------------------------------------------------

TextCase::TextCase(std::string file, CaseEntry entry) : file_(std::move(file)), entry_(std::move(entry)) {}

const std::string* TextCase::find(std::string_view section) const {
  // Noted even when the section is absent, and possible in a const method because only this record
  // changes.
  read_.emplace(section);
  const CaseSection* found = find_section(entry_, section);
  return found ? &found->content : nullptr;
}

const std::string& TextCase::text(std::string_view section) const {
  // Gives the missing-section path something to return by reference. ADD_FAILURE does not stop the
  // test, so the function carries on with empty text.
  static const std::string empty;
  if (const std::string* content = find(section)) return *content;
  ADD_FAILURE() << "missing input section \"" << section << "\"";
  return empty;
}

std::vector<std::string> TextCase::lines(std::string_view section) const {
  const std::string& content = text(section);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    // Lines come without their line feeds: "a\n\nb\n" gives "a", "" and "b", with no empty line
    // after the last feed. Without a feed, `end` is the size and the step past it ends the loop.
    const std::size_t end = std::min(content.find('\n', start), content.size());
    lines.emplace_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// --- loading ----------------------------------------------------------------

void PrintTo(const CaseParam& param, std::ostream* out) { *out << case_label(param); }

std::vector<CaseParam> load_text_cases(const stdfs::path& root, std::string_view folder) {
  // An absolute folder is used as it is and `root` is ignored.
  const stdfs::path family = stdfs::path(folder).is_absolute() ? stdfs::path(folder) : root / folder;
  if (!stdfs::is_directory(family)) {
    return {problem_param("missing_folder", family, "no case folder " + family.string())};
  }
  const std::vector<stdfs::path> files = case_files_below(family);
  if (files.empty()) {
    // One failing parameter instead of an empty list, so that an empty folder cannot pass for a
    // family whose tests all succeeded.
    return {problem_param("no_case_files", family, "no *.case file below " + family.string())};
  }
  std::vector<CaseParam> params;
  for (const stdfs::path& path : files) {
    const std::string relative = path.lexically_relative(family).generic_string();
    // Cuts the five characters of ".case", which case_files_below guarantees: "mix/gain.case"
    // gives "mix_gain".
    const std::string file_part = test_name_part(relative.substr(0, relative.size() - 5));
    auto text = fs::read_file(path);
    // A file that cannot be read and one that cannot be parsed end in the same branch below; the
    // other files are still loaded.
    auto parsed = text.ok() ? parse_case_file(*text) : Result<CaseFile>(std::move(text).error());
    if (!parsed.ok()) {
      params.push_back(problem_param(file_part, path, path.string() + ": " + parsed.error().one_line()));
      // problem_param keeps only the file's name; the path relative to the family tells apart
      // equal names in different subfolders.
      params.back().file = relative;
      continue;
    }
    for (CaseEntry& entry : parsed->cases) {
      CaseParam param;
      param.test_name = entry.name.empty() ? file_part : file_part + "_" + test_name_part(entry.name);
      param.path = path;
      param.file = relative;
      param.entry = std::move(entry);
      params.push_back(std::move(param));
    }
  }
  // Done over all files together, since "a/b.case" and "a_b.case" both give "a_b".
  make_names_unique(params);
  return params;
}

std::string text_case_test_name(const ::testing::TestParamInfo<CaseParam>& info) {
  return info.param.test_name;
}

// --- judging ----------------------------------------------------------------

bool updating_golden() {
  const char* value = std::getenv("UPDATE_GOLDEN");
  // Unset, empty and "0" mean no; any other value, even "false", means yes.
  return value && *value && std::string_view(value) != "0";
}

// Outputs that cannot be written end the judging before anything is compared. Unused sections are
// reported as well, but do not stop the comparison or the update.
CaseVerdict judge_text_case(const CaseParam& param, const TextCase& seen, const Outputs& outputs,
                            bool update) {
  CaseVerdict verdict;
  if (!param.problem.empty()) {
    verdict.failures.push_back(param.problem);
    return verdict;
  }
  verdict.failures = output_failures(outputs);
  if (!verdict.failures.empty()) return verdict;
  verdict.failures = unused_sections(param, seen, outputs);
  std::vector<std::string> changed;
  std::vector<std::string> differences;
  for (const auto& [name, actual] : outputs) {
    const CaseSection* expected = find_section(param.entry, name);
    if (!expected) {
      changed.push_back(name);
      differences.push_back("missing expected section \"" + name + "\" in " + case_label(param) +
                            " (UPDATE_GOLDEN=1 adds it)");
    } else if (expected->content != actual) {
      changed.push_back(name);
      differences.push_back("section \"" + name + "\" of " + case_label(param) + " differs:\n" +
                            unified_diff(expected->content, actual));
    }
  }
  if (changed.empty()) return verdict;
  if (!update) {
    // Differences become failures only here. After an update they are dropped, while an unused
    // section found earlier still fails the test.
    verdict.failures.insert(verdict.failures.end(), differences.begin(), differences.end());
    return verdict;
  }
  // Passes all outputs, not only the changed ones, because the file is read afresh and may differ
  // from what this process loaded.
  const Status written = update_case_file(param.path, param.entry.name, outputs);
  if (!written.ok()) {
    verdict.failures.push_back(written.error().one_line());
    return verdict;
  }
  verdict.note = "updated " + case_label(param) + ":";
  for (const std::string& name : changed) verdict.note += " " + name;
  return verdict;
}

void run_text_case(const CaseParam& param, const CaseFunction& function) {
  const std::string where = param.path.string();
  // problem_param sets no line, so the floor of 1 gives such a failure a usable position.
  const int line = static_cast<int>(std::max<std::size_t>(param.entry.line, 1));
  if (!param.problem.empty()) {
    ADD_FAILURE_AT(where.c_str(), line) << param.problem;
    return;
  }
  const TextCase seen(param.file, param.entry);
  const Outputs outputs = function(seen);
  // A case whose function skipped it (what it needs is not here) is not judged.
  if (::testing::Test::IsSkipped()) return;
  const CaseVerdict verdict = judge_text_case(param, seen, outputs, updating_golden());
  for (const std::string& failure : verdict.failures) ADD_FAILURE_AT(where.c_str(), line) << failure;
  if (!verdict.note.empty()) std::cout << "note: " << verdict.note << "\n";
}

std::string unified_diff(std::string_view expected, std::string_view actual) {
  const auto a = split_lines(expected);
  const auto b = split_lines(actual);
  const auto script = edit_script(a, b);
  constexpr std::size_t kContext = 3;
  std::string out = "--- expected\n+++ actual\n";
  std::size_t i = 0;
  while (i < script.size()) {
    // Find the next change and the end of the hunk around it: changes closer
    // than twice the context share a hunk.
    std::size_t change = i;
    while (change < script.size() && script[change].first == Edit::Keep) ++change;
    if (change == script.size()) break;
    // Up to three kept lines lead in, but never from before `i`, where the previous hunk ended:
    // from i = 0, a change at 10 starts at 7 and one at 2 starts at 0.
    const std::size_t start = change > i + kContext ? change - kContext : i;
    std::size_t end = change;
    std::size_t keeps = 0;
    // Stops after seven kept lines in a row, or at the end of the script. Changes with six kept
    // lines between them share a hunk; seven split them.
    while (end < script.size() && keeps <= 2 * kContext) {
      keeps = script[end].first == Edit::Keep ? keeps + 1 : 0;
      ++end;
    }
    // Cuts the trailing context back to three lines: after seven kept lines, `end` goes back by
    // four.
    if (keeps > kContext) end -= keeps - kContext;
    // Line numbers of the hunk in each text.
    std::size_t line_a = 1, line_b = 1;
    // Counts from the start of the script for each hunk. An added line does not advance the
    // expected side, nor a removed line the actual side.
    for (std::size_t k = 0; k < start; ++k) {
      line_a += script[k].first != Edit::Add;
      line_b += script[k].first != Edit::Remove;
    }
    std::size_t count_a = 0, count_b = 0;
    std::string body;
    for (std::size_t k = start; k < end; ++k) {
      const auto& [edit, text] = script[k];
      count_a += edit != Edit::Add;
      count_b += edit != Edit::Remove;
      body += shown_line(edit == Edit::Keep ? ' ' : edit == Edit::Remove ? '-' : '+', text);
    }
    // A side without lines names the line before the hunk, as the unified format wants: one line
    // added to empty text gives "@@ -0,0 +1,1 @@".
    out += "@@ -" + std::to_string(count_a ? line_a : line_a - 1) + "," + std::to_string(count_a) + " +" +
           std::to_string(count_b ? line_b : line_b - 1) + "," + std::to_string(count_b) + " @@\n" + body;
    i = end;
  }
  return out;
}

}  // namespace sorvani::testing
