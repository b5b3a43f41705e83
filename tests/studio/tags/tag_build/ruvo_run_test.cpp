// Finding ruvo on the search path, the per-user folder and beside the
// studio; running it bounded; and taking a report in leniently.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/fs/beneath.h"
#include "base/json/value.h"
#include "studio/tags/report_map.h"
#include "studio/tags/ruvo_run.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::TempFolder;

// The folder a build hands ruvo, open as the build opens it.
fs::Descriptor opened(const std::filesystem::path& folder) {
  Result<fs::Descriptor> open = fs::open_folder(folder);
  EXPECT_TRUE(open);
  return open ? std::move(open).value() : fs::Descriptor();
}

void make_tool(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  sorvani::testing::write_text(folder / "ruvo", "#!/bin/sh\nexit 0\n");
  ::chmod((folder / "ruvo").c_str(), 0755);
}

TEST(TagRuvoLookup, PathFolderThenTheUsersCargoBinThenBesideTheStudio) {
  TempFolder root;
  const std::filesystem::path on_path = root / "on_path", home = root / "home", own = root / "own";
  const std::filesystem::path folder_named_ruvo = root / "folder_named_ruvo";
  const std::filesystem::path linked = root / "linked";
  make_tool(on_path);
  make_tool(home / ".cargo" / "bin");
  make_tool(own);
  std::filesystem::create_directories(folder_named_ruvo / "ruvo");
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(on_path / "ruvo", linked / "ruvo");
  // The same folder spelt relative to the working folder: never taken.
  const std::string relative = std::filesystem::relative(on_path).string();
  ASSERT_FALSE(std::filesystem::path(relative).is_absolute());

  struct Case {
    std::optional<std::string> path, home;
    std::optional<std::filesystem::path> own;
    std::optional<std::filesystem::path> found;
  };
  const std::string home_text = home.string();
  const Case cases[] = {
      {on_path.string(), home_text, own, on_path / "ruvo"},
      {"::" + folder_named_ruvo.string() + ":" + on_path.string(), home_text, own, on_path / "ruvo"},
      {linked.string() + ":" + on_path.string(), std::nullopt, std::nullopt, linked / "ruvo"},
      {relative + ":.:" + folder_named_ruvo.string(), home_text, own, home / ".cargo" / "bin" / "ruvo"},
      {std::nullopt, home_text, own, home / ".cargo" / "bin" / "ruvo"},
      {std::nullopt, std::nullopt, own, own / "ruvo"},
      {"", "", own, own / "ruvo"},
      {relative, (root / "nobody").string(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ToolPlaces places{c.path, c.home, c.own};
    EXPECT_EQ(find_ruvo(places), c.found) << c.path.value_or("(no PATH)");
  }
}

TEST(TagRuvoLookup, TheProcessPlacesNameThisProgramsFolder) {
  const ToolPlaces places = tool_places_from_process();
  ASSERT_TRUE(places.own_folder);
  EXPECT_TRUE(std::filesystem::is_directory(*places.own_folder));
}

TEST(TagRuvoRun, AHungToolAndWhatItStartedAreKilledAtTheTimeLimit) {
  TempFolder out;
  const std::filesystem::path stub =
      std::filesystem::path(SORVANI_SOURCE_DIR) / "tools" / "ruvo_stubs" / "hanging" / "ruvo";
  const RuvoRun run = run_ruvo(stub, out / "corpus", opened(out.path()), {std::chrono::milliseconds(1500)});
  // Ended by the limit, not by the stub's own end: the note says so, and
  // the child the stub waits for (a sleep of ten minutes) was killed with it.
  EXPECT_EQ(run.note, "ruvo failed: it did not finish within 1500 milliseconds and was stopped");
  EXPECT_GE(run.seconds, 1.4);
  const std::string pid_text = sorvani::testing::read_text(out / "child.pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t child = static_cast<pid_t>(std::stol(pid_text));
  // A guard against a hung test only: the kill is already sent.
  for (int i = 0; i < 6000 && sorvani::testing::process_running(child); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(sorvani::testing::process_running(child));
}

TEST(TagRuvoRun, TheToolGetsItsArgumentsAndNothingOnStandardInput) {
  TempFolder dir;
  const std::filesystem::path tool = dir / "ruvo";
  sorvani::testing::write_text(
      tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${12}/args\"\n"
            "cat > \"${12}/stdin\"\necho chatter\n");
  ::chmod(tool.c_str(), 0755);
  const RuvoRun run = run_ruvo(tool, "/some corpus", opened(dir.path()));
  EXPECT_EQ(run.note, std::nullopt);
  // The output folder is the one the studio opened, kept by the tool as a
  // descriptor of its own and named by it.
  EXPECT_EQ(sorvani::testing::read_text(dir / "args"),
            "run\n/some corpus\n--generator\nlexical\n--ext\nmd\n--budget\n400\n--max-entities\n5000\n--out\n"
            "/proc/self/fd/3\n");
  EXPECT_EQ(sorvani::testing::read_text(dir / "stdin"), "");
}

TEST(TagRuvoRun, TheLastLineOfAComplaint) {
  struct Case {
    std::string err, line;
  };
  const Case cases[] = {
      {"", ""},
      {"one\n", "one"},
      {"one\ntwo", "two"},
      {"one\r\ntwo\r\n", "two"},
      {"one\n\n", ""},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
      {std::string(500, 'x') + "\n", std::string(400, 'x') + "\u2026"},
      // Cut at a character, not inside one.
      {std::string(399, 'x') + "\u00e9\u00e9", std::string(399, 'x') + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(last_error_line(c.err), c.line) << c.err.substr(0, 20);
}

TEST(TagRuvoReport, ABrokenOrOversizedReportIsNotRead) {
  TempFolder out;
  const fs::Descriptor folder = opened(out.path());
  EXPECT_EQ(read_ruvo_report(folder), std::nullopt);  // missing
  std::filesystem::create_directories(out / "report.json");
  EXPECT_EQ(read_ruvo_report(folder), std::nullopt);  // a folder
  std::filesystem::remove(out / "report.json");
  sorvani::testing::write_text(out / "report.json", "{\"pairs\": 1,");
  EXPECT_EQ(read_ruvo_report(folder), std::nullopt);
  sorvani::testing::write_text(out / "report.json", "{\"pairs\": 1}");
  ASSERT_TRUE(read_ruvo_report(folder));
  EXPECT_EQ(read_ruvo_report(folder, 11), std::nullopt);  // one byte over the ceiling
  EXPECT_TRUE(read_ruvo_report(folder, 12));
}

json::Value tag_report(std::string_view text) {
  auto parsed = json::parse_value(text);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

Graph two_entity_graph() {
  Graph graph;
  graph.entities.resize(2);
  graph.entities[0].id = "clip:kick@0";
  graph.entities[0].values = {"kept"};
  graph.entities[1].id = "track:kick";
  graph.entities[1].values = {"kept too"};
  return graph;
}

const CorpusKeys kTwoKeys = {{"clip/kick@0.md", "clip:kick@0"}, {"track/kick.md", "track:kick"}};

TEST(TagRuvoReport, EntityKeysAreFoundByTheirEndingWhateverTheSeparator) {
  const ToolKeys keys(kTwoKeys);
  struct Case {
    std::string key;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"clip/kick@0.md", "clip:kick@0"},
      {"/home/p/.sorvani/tags/corpus/clip/kick@0.md", "clip:kick@0"},
      {"C:\\p\\corpus\\track\\kick.md", "track:kick"},
      {"corpus\\clip/kick@0.md", "clip:kick@0"},
      {"myclip/kick@0.md", "clip:kick@0"},  // a byte suffix, as the tool's keys are matched
      {"lip/kick@0.md", std::nullopt},
      {"kick@0.md", std::nullopt},
      {"clip/kick@0.md/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keys.entity_for_tool_key(c.key), c.id) << c.key;
}

TEST(TagRuvoReport, FiguresTakeTheirDefaultsWhenMissingOrMistyped) {
  struct Case {
    std::string report;
    std::uint64_t pairs;
    double value;
    std::string generator;
  };
  const Case cases[] = {
      {R"({"pairs": 12.9, "value": 0.25, "generator": "lexical"})", 12, 0.25, "lexical"},
      {R"({"pairs": -3, "value": "high", "generator": 4})", 0, 0.0, "lexical"},
      {R"({"pairs": "7"})", 0, 0.0, "lexical"},
      {R"({"pairs": 1e30, "generator": "model"})", 18446744073709551615ull, 0.0, "model"},
      {R"([1, 2])", 0, 0.0, "lexical"},
  };
  for (const Case& c : cases) {
    Graph graph = two_entity_graph();
    take_report(tag_report(c.report), ToolKeys(kTwoKeys), graph);
    EXPECT_EQ(graph.stats.pairs, c.pairs) << c.report;
    EXPECT_EQ(graph.stats.value, c.value) << c.report;
    EXPECT_EQ(graph.stats.generator, c.generator) << c.report;
    EXPECT_EQ(graph.entities[0].values, std::vector<std::string>{"kept"}) << c.report;
  }
}

TEST(TagRuvoReport, ValuesTriplesConceptsAndCellsAreMappedOntoTheEntities) {
  const json::Value report = tag_report(R"({
    "facets": [
      {"property": "role", "values": [
        {"id": "v1", "vid": "role:drums", "name": "drums", "cues": ["Drums", 7], "carriers": 2},
        {"id": "v2", "name": "bass", "cues": "x", "carriers": -1}]},
      {"property": 5, "values": [{"id": "v1", "vid": "Pos:drop", "name": 3, "carriers": 1.5}]},
      "not a facet"],
    "triples": [
      {"entity": "clip/kick@0.md", "vid": "role:drums"},
      {"entity": "x/corpus/clip/kick@0.md", "vid": "role:drums"},
      {"entity": "clip\\kick@0.md", "vid": "", "value_id": "v1"},
      {"entity": "track/kick.md", "vid": "", "value_id": "nowhere"},
      {"entity": "track/kick.md", "value_id": "v2"},
      {"entity": "clip/gone@9.md", "vid": "role:drums"},
      {"entity": 7, "vid": "role:drums"}],
    "concepts": [{"id": "c1", "names": ["drum things", 3], "values": ["v1"],
                  "extension": ["clip/kick@0.md", "gone.md", "track/kick.md", "clip/kick@0.md"],
                  "broader": ["c0"]},
                 {"names": "none"}],
    "cells": [["clip/kick@0.md", "track/kick.md"], ["clip/kick@0.md", "gone/x.md"], "flat", []]})");
  Graph graph = two_entity_graph();
  take_report(report, ToolKeys(kTwoKeys), graph);

  ASSERT_EQ(graph.values.size(), 3u);
  EXPECT_EQ(graph.values[0].vid, "role:drums");
  EXPECT_EQ(graph.values[0].cues, std::vector<std::string>{"Drums"});
  EXPECT_EQ(graph.values[0].carriers, 2u);
  EXPECT_EQ(graph.values[1].vid, "v2");  // no vid: its id stands in
  EXPECT_EQ(graph.values[1].carriers, 0u);
  EXPECT_EQ(graph.values[2].facet, "");
  EXPECT_EQ(graph.values[2].name, "");
  EXPECT_EQ(graph.stats.facets, 3u);
  // The later value with id v1 is the one a value_id names.
  EXPECT_EQ(graph.entities[0].values, (std::vector<std::string>{"Pos:drop", "role:drums"}));
  EXPECT_EQ(graph.entities[1].values, std::vector<std::string>{"v2"});
  EXPECT_EQ(graph.stats.triples, 5u);

  ASSERT_EQ(graph.concepts.size(), 2u);
  EXPECT_EQ(graph.concepts[0].names, std::vector<std::string>{"drum things"});
  EXPECT_EQ(graph.concepts[0].extension,
            (std::vector<std::string>{"clip:kick@0", "track:kick", "clip:kick@0"}));
  EXPECT_EQ(graph.concepts[0].broader, std::vector<std::string>{"c0"});
  EXPECT_EQ(graph.concepts[1].id, "");
  EXPECT_EQ(graph.cells, (std::vector<std::vector<std::string>>{{"clip:kick@0", "track:kick"}}));
  EXPECT_EQ(graph.stats.cells, 1u);
}

}  // namespace
}  // namespace sorvani::tags
