/*
 * Checks the reader and writer of case files, the line diff, and the loading and judging of text
 * cases. Two families are registered through SORVANI_TEXT_CASES itself and take their inputs and
 * expected texts from case folders in the source tree. The other tests build CaseFile values in
 * memory or write small case files into a temporary folder. The runner tests go through
 * load_text_cases and judge_text_case rather than run_text_case, so a failure they expect comes
 * back as a value to compare and does not fail the test.
 */
#include "support/text_cases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <thread>

#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Text in double quotes with every byte that is hard to see escaped.
std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // The cast matters where char is signed: byte 0xff would be -1 there, below 0x20, and be
        // escaped. With it only control bytes are: 0x01 becomes \x01, while 0xff is copied as it
        // is.
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The text form that the "read" sections hold. An unnamed case shows as case "", and the comment
// line is left out when the file has no comment.
std::string described(const CaseFile& file) {
  std::string out;
  if (!file.comment.empty()) out += "comment " + escaped(file.comment) + "\n";
  for (const CaseEntry& entry : file.cases) {
    out += "case " + escaped(entry.name) + " at line " + std::to_string(entry.line) + "\n";
    for (const CaseSection& section : entry.sections) {
      out += "  section " + escaped(section.name) + ": " + escaped(section.content) + "\n";
    }
  }
  return out;
}

// What the reader made of a file; a file that reads must also read back the
// same after being written.
std::string read_and_rewrite(std::string_view text) {
  auto file = parse_case_file(text);
  // A read error is returned as text, so a case file can hold the message as its expected output.
  if (!file.ok()) return "error: " + file.error().one_line() + "\n";
  const std::string written = write_case_file(*file);
  auto again = parse_case_file(written);
  // EXPECT, because ASSERT needs a function returning void; the `if` then keeps a failed read from
  // being dereferenced. The two written texts are compared with each other, not with the input.
  EXPECT_TRUE(again.ok()) << written;
  if (again.ok()) {
    EXPECT_EQ(write_case_file(*again), written);
  }
  return described(*file);
}

// The "file" section holds a whole case file, so marker lines inside it must be stored with a
// leading backslash.
SORVANI_TEXT_CASES(CaseFileReading, "tests/support/text_cases/cases/read", [](const TextCase& c) {
  return Outputs{{"read", read_and_rewrite(c.text("file"))}};
});

SORVANI_TEXT_CASES(CaseDiff, "tests/support/text_cases/cases/diff", [](const TextCase& c) {
  return Outputs{{"diff", unified_diff(c.text("expected"), c.text("actual"))}};
});

// Contents that are hard to store: marker look-alikes, escapes of them,
// missing and doubled line feeds, carriage returns, control and non-UTF-8
// bytes.
const std::vector<std::string> kAwkwardContents = {
    "", "\n", "\n\n", "x", "x\n", "--- a\n", "=== b", "\\--- c\n", "\\\\=== d\n", "---", "===\n",
    "--- ", "=== \n---\n", "a\r\n", "a\r", "  \n\t", "-", "\\", "\\\n", std::string("\0\xff\n", 3),
    "--- a\n=== b\n\\--- c\n\\\\=== d"};

// Round trip through writer and reader, once as a file with one unnamed case and once with three
// named ones.
TEST(CaseFileWriting, EveryContentReadsBackAsWritten) {
  for (const bool named : {false, true}) {
    CaseFile file;
    file.comment = "--- comment that looks like a marker\nplain\n";
    file.named = named;
    // The three names differ because a second case of the same name is a read error.
    const int cases = named ? 3 : 1;
    for (int i = 0; i < cases; ++i) {
      // The line stays 0 and is not compared below: it is the reader that fills it in.
      CaseEntry entry{named ? "case " + std::to_string(i) : "", {}, 0};
      for (std::size_t s = 0; s < kAwkwardContents.size(); ++s) {
        // Shifting by the case number changes which content ends the case. With 21 contents, s20
        // holds the last one in case 0, the empty one (21 % 21 = 0) in case 1 and a lone line feed
        // in case 2.
        entry.sections.push_back({"s" + std::to_string(s), kAwkwardContents[(s + i) % kAwkwardContents.size()]});
      }
      file.cases.push_back(entry);
    }
    const std::string text = write_case_file(file);
    auto read = parse_case_file(text);
    // ASSERT here and on the sizes below, as the loops dereference `read` and index both files
    // alike.
    ASSERT_TRUE(read.ok()) << read.error().one_line() << "\n" << text;
    EXPECT_EQ(read->comment, file.comment);
    EXPECT_EQ(read->named, named);
    ASSERT_EQ(read->cases.size(), file.cases.size());
    for (std::size_t i = 0; i < file.cases.size(); ++i) {
      EXPECT_EQ(read->cases[i].name, file.cases[i].name);
      ASSERT_EQ(read->cases[i].sections.size(), file.cases[i].sections.size());
      for (std::size_t s = 0; s < file.cases[i].sections.size(); ++s) {
        EXPECT_EQ(read->cases[i].sections[s].name, file.cases[i].sections[s].name);
        EXPECT_EQ(read->cases[i].sections[s].content, file.cases[i].sections[s].content)
            << "content " << escaped(file.cases[i].sections[s].content);
      }
    }
    EXPECT_EQ(write_case_file(*read), text);
  }
}

TEST(CaseFileWriting, MarksOnlyWhatNeedsIt) {
  CaseFile file;
  file.cases.push_back({"", {{"a", "--- x\n"}, {"b", "y"}, {"c", ""}, {"d", "-- z\n"}}, 0});
  // a looks like a marker and gets a backslash; b lacks its last line feed, so the marker says so
  // and one is supplied; c is empty and needs no mark; d has two dashes only and stays as it is.
  EXPECT_EQ(write_case_file(file), "--- a\n\\--- x\n--- b (no eol)\ny\n--- c\n--- d\n-- z\n");
}

// --- running a family -------------------------------------------------------

Outputs upper_case(const TextCase& c) {
  std::string text = c.text("input");
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return Outputs{{"output", text}};
}

// Runs every case of the folder through the function as the macro would,
// gathering the failures and notes instead of reporting them.
std::vector<CaseVerdict> judge_folder(const std::filesystem::path& folder, bool update,
                                      Outputs (*function)(const TextCase&) = upper_case) {
  std::vector<CaseVerdict> verdicts;
  // The folder must be absolute: it is then used as it is, and the root "/" plays no part.
  for (const CaseParam& param : load_text_cases("/", folder.string())) {
    const TextCase seen(param.file, param.entry);
    // A param with a problem has no case to run. Otherwise the function must read from the same
    // `seen` that is judged next, since that object records which sections were read.
    const Outputs outputs = param.problem.empty() ? function(seen) : Outputs{};
    verdicts.push_back(judge_text_case(param, seen, outputs, update));
  }
  return verdicts;
}

// One case each for an output that differs, one that is missing and one that matches. The last has
// an input without line feed, and a "note" section between input and output.
constexpr std::string_view kStaleFile =
    "Upper-case cases.\n"
    "=== stale\n--- input\nabc\n--- output\nold\n"
    "=== missing\n--- input\nb\n"
    "=== fine\n--- input\nc\n--- output\nC\n"
    "=== last line without eol\n--- input (no eol)\nd\n--- note\nkept\n--- output\nX\n";

// Looking up "note" marks it as read, so the last case does not fail for an unused section. The
// other cases lack it, which find allows.
Outputs upper_case_reading_note(const TextCase& c) {
  c.find("note");
  return upper_case(c);
}

TEST(TextCaseRunner, ReportsDifferencesAndMissingSections) {
  TempFolder temp;
  write_text(temp / "upper.case", kStaleFile);
  const auto verdicts = judge_folder(temp.path(), false, upper_case_reading_note);
  ASSERT_EQ(verdicts.size(), 4u);
  ASSERT_EQ(verdicts[0].failures.size(), 1u);
  EXPECT_THAT(verdicts[0].failures[0], HasSubstr("section \"output\" of upper.case [stale] differs:\n"
                                                 "--- expected\n+++ actual\n@@ -1,1 +1,1 @@\n-old\n+ABC\n"));
  EXPECT_THAT(verdicts[1].failures,
              ElementsAre("missing expected section \"output\" in upper.case [missing] (UPDATE_GOLDEN=1 adds it)"));
  EXPECT_THAT(verdicts[2].failures, IsEmpty());
  // The input "d" gives "D" without a line feed, while the file expects "X" with one.
  EXPECT_EQ(verdicts[3].failures.size(), 1u);
  for (const CaseVerdict& verdict : verdicts) EXPECT_EQ(verdict.note, "");
  EXPECT_EQ(read_text(temp / "upper.case"), kStaleFile);
}

TEST(TextCaseRunner, UpdateRewritesOnlyTheOutputs) {
  TempFolder temp;
  write_text(temp / "upper.case", kStaleFile);
  const auto verdicts = judge_folder(temp.path(), true, upper_case_reading_note);
  ASSERT_EQ(verdicts.size(), 4u);
  EXPECT_EQ(verdicts[0].note, "updated upper.case [stale]: output");
  EXPECT_EQ(verdicts[1].note, "updated upper.case [missing]: output");
  EXPECT_EQ(verdicts[2].note, "");
  for (const CaseVerdict& verdict : verdicts) EXPECT_THAT(verdict.failures, IsEmpty());
  // The missing output is added after its case's input, the comment and the note stay, and the
  // last output gains "(no eol)" because "D" has no line feed.
  EXPECT_EQ(read_text(temp / "upper.case"),
            "Upper-case cases.\n"
            "=== stale\n--- input\nabc\n--- output\nABC\n"
            "=== missing\n--- input\nb\n--- output\nB\n"
            "=== fine\n--- input\nc\n--- output\nC\n"
            "=== last line without eol\n--- input (no eol)\nd\n--- note\nkept\n--- output (no eol)\nD\n");
  EXPECT_FALSE(std::filesystem::exists(temp / "upper.case.tmp"));
  // Judging again from disk shows that what was written reads back equal to the outputs.
  for (const CaseVerdict& verdict : judge_folder(temp.path(), false, upper_case_reading_note)) {
    EXPECT_THAT(verdict.failures, IsEmpty());
  }
}

TEST(TextCaseRunner, ASectionNobodyUsesFailsEvenWhenUpdating) {
  TempFolder temp;
  write_text(temp / "typo.case", "--- inptu\nabc\n--- input\nx\n--- output\nX\n");
  // Both rounds can share the file: "output" already matches, so the update has nothing to write.
  for (const bool update : {false, true}) {
    const auto verdicts = judge_folder(temp.path(), update);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_THAT(verdicts[0].failures,
                ElementsAre("section \"inptu\" of typo.case is neither read nor produced by the test (misspelt?)"));
  }
}

TEST(TextCaseRunner, OutputsThatCannotBeWrittenFail) {
  TempFolder temp;
  write_text(temp / "a.case", "--- input\nx\n--- output\nX\n");
  // The lambda must not capture anything, since judge_folder takes a plain function pointer.
  const auto verdicts = judge_folder(temp.path(), true, [](const TextCase& c) {
    c.text("input");
    return Outputs{{"output", "X\n"}, {"output", "X\n"}, {"two\nlines", ""}, {"", ""}};
  });
  ASSERT_EQ(verdicts.size(), 1u);
  // The first output matches. The repeated name, the name with a line feed and the empty name make
  // the three failures.
  EXPECT_EQ(verdicts[0].failures.size(), 3u);
  EXPECT_EQ(read_text(temp / "a.case"), "--- input\nx\n--- output\nX\n");
}

// Each case of a file runs in its own process under `ctest -j`; updates of
// different cases of one file must all land.
TEST(TextCaseRunner, ConcurrentUpdatesOfOneFileAllLand) {
  TempFolder temp;
  std::string text;
  constexpr int kCases = 12;
  for (int i = 0; i < kCases; ++i) text += "=== c" + std::to_string(i) + "\n--- input\nv" + std::to_string(i) + "\n";
  write_text(temp / "many.case", text);
  // Loaded once before any thread starts, so each param dates from before the updates of the
  // others.
  const std::vector<CaseParam> params = load_text_cases("/", temp.path().string());
  ASSERT_EQ(params.size(), static_cast<std::size_t>(kCases));
  std::vector<std::thread> threads;
  for (const CaseParam& param : params) {
    // The captured reference is to an element of `params`, which outlives the threads joined
    // below.
    threads.emplace_back([&param] {
      const TextCase seen(param.file, param.entry);
      judge_text_case(param, seen, upper_case(seen), true);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The threads' verdicts are dropped; the file decides. A lost update would show up here as a
  // missing "output" section.
  for (const CaseVerdict& verdict : judge_folder(temp.path(), false)) {
    EXPECT_THAT(verdict.failures, IsEmpty());
  }
}

TEST(TextCaseLoading, NamesComeFromFileAndCase) {
  TempFolder temp;
  write_text(temp / "b.case",
             "=== Unknown sub-command 'x'\n--- input\n=== a_b\n--- input\n=== a b\n--- input\n"
             "=== a b 2\n--- input\n");
  write_text(temp / "a" / "help.case", "--- input\n");
  write_text(temp / "a" / "notes.txt", "not a case file");
  write_text(temp / "c-broken.case", "=== x\n=== x\n");
  const auto params = load_text_cases("/", temp.path().string());
  std::vector<std::string> names;
  for (const CaseParam& param : params) names.push_back(param.test_name);
  // Runs of other characters become one underscore, and the closing quote leaves none. "a_b" and
  // "a b" both give b_a_b, so the second gets _2; "a b 2" then meets that name and becomes
  // b_a_b_2_2. The unnamed case has its file's name alone, and notes.txt is passed over.
  EXPECT_THAT(names,
              ElementsAre("a_help", "b_Unknown_sub_command_x", "b_a_b", "b_a_b_2", "b_a_b_2_2", "c_broken"));
  EXPECT_EQ(params[0].file, "a/help.case");
  EXPECT_EQ(params[1].entry.line, 1u);
  EXPECT_EQ(params[2].entry.line, 3u);
  // A file that cannot be read still yields one param, which carries the error with its line.
  EXPECT_THAT(params[5].problem, HasSubstr("c-broken.case: line 2: a second case named \"x\""));
}

TEST(TextCaseLoading, AMissingOrEmptyFolderIsOneFailingTest) {
  TempFolder temp;
  auto params = load_text_cases(temp.path(), "nowhere");
  // An empty list would register no test, and a mistyped folder would go unnoticed.
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].test_name, "missing_folder");
  EXPECT_THAT(params[0].problem, HasSubstr("no case folder"));
  // The folder exists this time but holds no case file; being relative, it is taken below the
  // root.
  params = load_text_cases(temp.path(), ".");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].test_name, "no_case_files");
}

TEST(TextCaseInputs, LinesAndAbsentSections) {
  const TextCase c("f.case", CaseEntry{"", {{"args", "studio\n--home\n\n"}, {"none", ""}, {"last", "a\nb"}}, 1});
  // The last line feed ends a line and starts no new one, so "\n\n" adds a single empty element.
  EXPECT_THAT(c.lines("args"), ElementsAre("studio", "--home", ""));
  EXPECT_THAT(c.lines("none"), IsEmpty());
  EXPECT_THAT(c.lines("last"), ElementsAre("a", "b"));
  EXPECT_EQ(c.find("stdin"), nullptr);
  // Even the lookup of the absent "stdin" is recorded. The order is the set's, not that of the
  // calls.
  EXPECT_THAT(c.read_sections(), ElementsAre("args", "last", "none", "stdin"));
}

}  // namespace
}  // namespace sorvani::testing
