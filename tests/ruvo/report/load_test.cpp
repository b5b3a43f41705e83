// Finding and reading a finished report: where the loader looks, and what
// a producer reads when the file is not a report.

#include <gtest/gtest.h>

#include "report/load.h"
#include "report/report.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace {

using ruvo::report::load_report;
using ruvo::report::LoadedReport;
using ruvo::report::report_candidates;
using sorvani::testing::Outputs;
using sorvani::testing::TempFolder;
using sorvani::testing::TextCase;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at every position and
// the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Turns one case's input into the error text a user would read. The temporary folder's path
// differs between runs, so it is replaced by {dir} to let the expected text be fixed. An input
// that loads gives a marker, which a case expecting an error cannot match.
Outputs load_case(const TextCase& c) {
  TempFolder folder;
  sorvani::testing::write_text(folder / "report.json", c.text("input"));
  sorvani::Result<LoadedReport> loaded = load_report(folder.path().string());
  if (loaded) return {{"error", "(loaded)\n"}};
  return {{"error", replaced("Error: " + loaded.error().report() + "\n", folder.path().string(), "{dir}")}};
}

SORVANI_TEXT_CASES(RuvoReportLoad, "tests/ruvo/report/cases/load", load_case);

TEST(RuvoReportCandidates, FollowTheDefaultOutputFolders) {
  struct Row {
    std::string typed;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"repo", {"repo", "repo/report.json", "repo/.ruvo/report.json", ".ruvo/repo/report.json"}},
      {"repo/", {"repo/", "repo/report.json", "repo/.ruvo/report.json", ".ruvo/repo/report.json"}},
      {"repo/.", {"repo/.", "repo/./report.json", "repo/./.ruvo/report.json", ".ruvo/repo/report.json"}},
      {"docs/guide.md",
       {"docs/guide.md", "docs/guide.md/report.json", "docs/guide.md/.ruvo/report.json",
        "docs/.ruvo/guide.md/report.json"}},
      {"./repo", {"./repo", "./repo/report.json", "./repo/.ruvo/report.json", "./.ruvo/repo/report.json"}},
      {".", {".", "./report.json", "./.ruvo/report.json"}},
      {"a/..", {"a/..", "a/../report.json", "a/../.ruvo/report.json"}},
      {"/", {"/", "/report.json", "/.ruvo/report.json"}},
      {"", {"", "report.json", ".ruvo/report.json"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> got;
    for (const auto& path : report_candidates(row.typed)) got.push_back(path.string());
    EXPECT_EQ(got, row.expected) << "typed: '" << row.typed << "'";
  }
}

// Tells the candidates apart by content: put stores a marker as the report's target, and found
// returns the marker of whichever file the loader chose, or the error's message behind "error: ".
// Each test gets its own fixture object and so an empty folder.
class RuvoReportFinding : public ::testing::Test {
 protected:
  // A report whose target names where it was put.
  void put(const std::filesystem::path& file, const std::string& target) {
    ruvo::report::Report report;
    report.tool = "ruvo";
    report.target = target;
    // The file's folders must exist before the write, as tests place reports several levels deep.
    std::filesystem::create_directories(file.parent_path());
    sorvani::testing::write_text(file, ruvo::report::write_report_json(report));
  }
  std::string found(const std::string& typed) {
    sorvani::Result<LoadedReport> loaded = load_report(typed);
    return loaded ? loaded->report.target : "error: " + loaded.error().message;
  }
  TempFolder folder_;
};

// The run folder's report is first tried alone, with and without a trailing slash, to show that it
// can be found at all; after that a report directly in the folder must win over it.
TEST_F(RuvoReportFinding, PrefersTheFolderOwnReportToItsRunFolder) {
  put(folder_ / "repo" / ".ruvo" / "report.json", "run folder");
  EXPECT_EQ(found(folder_.file("repo")), "run folder");
  EXPECT_EQ(found(folder_.file("repo") + "/"), "run folder");
  put(folder_ / "repo" / "report.json", "direct");
  EXPECT_EQ(found(folder_.file("repo")), "direct");
}

TEST_F(RuvoReportFinding, ASingleFileRunIsFoundFromTheFile) {
  // The typed path exists here and is a file, but not a JSON one, so the search must pass over it
  // and reach the report kept under the file's name.
  sorvani::testing::write_text(folder_ / "docs" / "guide.md", "# Guide\n");
  put(folder_ / "docs" / ".ruvo" / "guide.md" / "report.json", "single file");
  EXPECT_EQ(found(folder_.file("docs/guide.md")), "single file");
}

// The ending is compared with case, so report.JSON is passed over although it exists and holds a
// report. A file named just ".json" has no extension in std::filesystem's terms, since a leading
// dot begins the name.
TEST_F(RuvoReportFinding, OnlyAFileEndingInJsonIsTakenAsGiven) {
  put(folder_ / "report.JSON", "upper case");
  put(folder_ / ".json", "dot file");
  put(folder_ / "other.json", "other");
  EXPECT_EQ(found(folder_.file("report.JSON")), "error: no ruvo report at " + folder_.file("report.JSON") +
                                                    " (run `ruvo run " + folder_.file("report.JSON") + "` first)");
  EXPECT_NE(found(folder_.file(".json")), "dot file");
  EXPECT_EQ(found(folder_.file("other.json")), "other");
}

TEST_F(RuvoReportFinding, TheFirstQualifyingFileDecidesEvenWhenBroken) {
  sorvani::testing::write_text(folder_ / "repo" / "report.json", "{");
  // A sound report further down the list, which would hide the broken one if the loader moved on
  // after a failed parse.
  put(folder_ / "repo" / ".ruvo" / "report.json", "never read");
  sorvani::Result<LoadedReport> loaded = load_report(folder_.file("repo"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, folder_.file("repo") + "/report.json is not an ruvo report");
}

TEST_F(RuvoReportFinding, TextThatIsNotUtf8IsRefusedUnwrapped) {
  // The byte 0xff cannot occur in UTF-8. The expected text is the whole error chain, so no line
  // naming the file is put around it.
  sorvani::testing::write_text(folder_ / "report.json", "{\"tool\": \"\xff\"}");
  sorvani::Result<LoadedReport> loaded = load_report(folder_.file("report.json"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().report(), "stream did not contain valid UTF-8");
}

// A report with something in every list, to read back.
ruvo::report::Report full_report() {
  // Made for a round trip through text, not as a consistent result: n2 names n1 as its parent
  // while n1 lists no children. Empty lists, absent optionals, quotes, a line break and non-ASCII
  // text are mixed in because each takes its own path through writer and parser.
  ruvo::report::Report r;
  r.tool = "ruvo";
  r.version = "0.1.0";
  r.target = "/songs";
  r.unit = "file";
  r.generator = "lexical";
  // The last value is the largest 64-bit unsigned integer, which would lose digits if it passed
  // through a double on the way.
  r.params = {0.99, 40, 2, 18446744073709551615ull};
  // Large and small enough to be written with an exponent, which the test on the text looks for.
  r.seconds = 1e16;
  r.generator_seconds = 0.000001;
  r.sources = {{"main", "abc123", 4}, {"dev", "def456", std::nullopt}};
  r.n = 2;
  r.pairs = 1;
  r.value = 0.5;
  r.entities = {{.key = "a b.md", .channels = {"head", "body"}, .read = {"head"}, .status = "cell", .revs = {"main"},
                 .snippet = "line\nwith \"quotes\""},
                {.key = "caf\xc3\xa9.md", .channels = {}, .read = {}, .status = "resolved", .revs = {}, .snippet = {}}};
  r.cells = {{"a b.md", "caf\xc3\xa9.md"}};
  ruvo::report::FacetOut facet{.id = "f1", .property = "tempo", .block = 2, .call = 1, .gain = 1, .address = "",
                               .values = {{.id = "f1v0", .vid = "v0", .name = "fast", .cues = {"fast"}, .carriers = 1}},
                               .sets = {1, 0}};
  r.facets = {facet};
  r.triples = {{"t1", "v0", "a b.md", "f1", "fast", "f1v0", "head", "fast"}};
  ruvo::report::NodeOut root{.nid = "n1", .parent = std::nullopt, .depth = 0, .members = {"a b.md"},
                             .facet = std::nullopt, .children = {}, .target = 0.99};
  ruvo::report::NodeOut child{.nid = "n2", .parent = "n1", .members = {}, .facet = "f1", .children = {},
                              .regime = ruvo::report::Regime::Feasible};
  r.tree.nodes = {root, child};
  r.ablation = {{"head", 0.5}, {"all", 1.0}};
  r.concepts = {{"c1", {"fast"}, {"f1v0"}, {"a b.md"}, {}}};
  ruvo::engine::VirtualRec act;
  act.property = "tempo";
  act.demand = {{1, 0}};
  act.claims_initial = {{"b", "fast"}, {"a", "slow"}};
  r.virtual_acts = {act};
  r.trajectory = {{1, 2, 3, 0.25, 1, 0, 0}};
  return r;
}

// The report in array form: each member's value in table order.
std::string array_form(const ruvo::report::Report& report) {
  std::string out = "[";
  // The record's field table drives the expansion, so the order matches the one a positional
  // reader expects. The size test puts a comma before every value but the first: at that point the
  // text is just the opening bracket.
  sorvani::json::apply_fields(
      [&](const auto&... spec) {
        ((out += (out.size() > 1 ? "," : "") + sorvani::json::write_json_compact(report.*(spec.member))), ...);
      },
      sorvani::json::Record<ruvo::report::Report>::fields);
  return out + "]";
}

// Reports are compared through their text: reading and writing again must give the same bytes. The
// array form, which has values but no names, must lead to that same text.
TEST(RuvoReportText, ReadsBackWhatItWrote) {
  const ruvo::report::Report report = full_report();
  const std::string text = ruvo::report::write_report_json(report);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"seconds\": 1e+16,"), std::string::npos);
  EXPECT_NE(text.find("\"generator_seconds\": 1e-6,"), std::string::npos);
  // An absent parent is written as null and not left out.
  EXPECT_NE(text.find("\"parent\": null,"), std::string::npos);
  auto again = ruvo::report::parse_report_json(text);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(ruvo::report::write_report_json(again.value()), text);
  auto from_array = ruvo::report::parse_report_json(array_form(report));
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(ruvo::report::write_report_json(from_array.value()), text);
}

// Spaces, tabs and line breaks may follow; a second value, a letter or a byte order mark may not.
TEST(RuvoReportText, OnlyBlanksMayFollowTheReport) {
  const std::string text = ruvo::report::write_report_json(full_report());
  const std::pair<std::string, std::string> rows[] = {
      {"\n\n \t\r\n", ""},
      {" {}", "trailing characters"},
      {"x", "trailing characters"},
      {"\xef\xbb\xbf", "trailing characters"},
  };
  // An empty message stands for a successful parse.
  for (const auto& [suffix, message] : rows) {
    auto parsed = ruvo::report::parse_report_json(text + suffix);
    EXPECT_EQ(parsed ? std::string() : parsed.error().message, message) << suffix;
  }
}

// A plus sign goes in after an exponent's e when a digit follows directly; negative exponents
// stay, and so does the e in true and false. Text inside strings is left alone, which means
// tracking escapes: in "a\\" the second backslash is itself escaped, so the quote closes the
// string and the 2e3 after it changes. An unclosed string keeps its text to the end.
TEST(RuvoReportText, ExponentsCarryTheirSign) {
  const std::pair<std::string, std::string> rows[] = {
      {"[1e16,1.5e-7,2.5e20,0.5]", "[1e+16,1.5e-7,2.5e+20,0.5]"},
      {"{\"k\": \"1e5 \\\"2e3\"}", "{\"k\": \"1e5 \\\"2e3\"}"},
      {"[true,false,null]", "[true,false,null]"},
      {"[\"a\\\\\",2e3]", "[\"a\\\\\",2e+3]"},
      {"7e1", "7e+1"},
      // An escaped backslash then an escaped quote: still inside the string.
      {"[\"x\\\\\\\"1e5\",3e2]", "[\"x\\\\\\\"1e5\",3e+2]"},
      {"[\"1e5", "[\"1e5"},
      {"1e5\"e\"2e2", "1e+5\"e\"2e+2"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(ruvo::report::signed_exponents(in), out);
}

}  // namespace
