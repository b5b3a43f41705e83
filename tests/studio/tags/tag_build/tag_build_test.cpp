// Whole builds: the notes of a build whose ruvo misbehaves (the stand-ins
// of tools/ruvo_stubs), and a project arranged by the arrangement, built
// with this repository's own ruvo run as a child, its real report.json
// mapped onto the entities.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "records/session.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/service.h"
#include "daw/project/session_file.h"
#include "studio/tags/build.h"
#include "studio/tags/corpus.h"
#include "studio/tags/deposits.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/report_map.h"
#include "support/files.h"
#include "support/source_paths.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TempFolder;
using sorvani::testing::TextCase;

std::filesystem::path stub_folder(const std::string& name) {
  return std::filesystem::path(SORVANI_SOURCE_DIR) / "tools" / "ruvo_stubs" / name;
}

// Only the folder given is searched: nothing on PATH, no home.
BuildOptions options_finding_ruvo_in(std::optional<std::filesystem::path> folder) {
  BuildOptions options;
  options.places.own_folder = std::move(folder);
  options.limits.time_limit = std::chrono::milliseconds(1500);
  return options;
}

Outputs note_case(const TextCase& c) {
  TempFolder project;
  const std::string stub = c.lines("stub").at(0);
  std::optional<std::filesystem::path> folder;
  if (stub == "not executable") {
    folder = project / "tool";
    sorvani::testing::write_text(*folder / "ruvo", "#!/bin/sh\nexit 0\n");
    ::chmod((*folder / "ruvo").c_str(), 0644);
  } else if (stub != "none") {
    folder = stub_folder(stub);
  }
  const Graph graph = build_tag_graph(project.path(), *sorvani::testing::sample_session(),
                                      Arrangement{}, options_finding_ruvo_in(folder));
  EXPECT_EQ(graph.stats.entities, graph.entities.size());
  EXPECT_FALSE(graph.entities.empty());
  const std::string figures = std::string("seconds ") + (graph.stats.seconds > 0 ? "set" : "0") +
                              ", generator \"" + graph.stats.generator + "\"\n";
  return {{"note", graph.note.value_or("(none)") + "\n"}, {"figures", figures}};
}

SORVANI_TEXT_CASES(TagBuildNotes, "tests/studio/tags/tag_build/cases/notes", note_case);

TEST(TagBuild, DepositsReachTheCorpusAndTheRecordFigureCountsEveryDeposit) {
  TempFolder project;
  const OwnedSession session = sorvani::testing::sample_session();
  ASSERT_TRUE(append_deposit(project.path(), "track:kick", {"Punchy", "warms"}, "user"));
  ASSERT_TRUE(append_deposit(project.path(), "track:nobody", {"lost"}, "user"));
  ASSERT_TRUE(append_deposit(project.path(), "track:kick", {"punchy"}, "retract"));
  const BuildOptions options = options_finding_ruvo_in(stub_folder("valid_report"));
  const Graph graph = build_tag_graph(project.path(), *session, Arrangement{}, options);
  EXPECT_EQ(graph.stats.record, 3u);
  const std::filesystem::path corpus = tags_folder(project.path()) / "corpus";
  const std::string kick = sorvani::testing::read_text(corpus / "track" / "kick.md");
  EXPECT_NE(kick.find("\n## called\n\nwarm\n"), std::string::npos) << kick;
  // The stand-in got the corpus and the output folder by their full paths.
  const std::string args = sorvani::testing::read_text(tags_folder(project.path()) / "ruvo" / "args.txt");
  EXPECT_NE(args.find("run\n" + std::filesystem::absolute(corpus).string() + "\n"), std::string::npos) << args;
}

// A song of 16 bars at 120 BPM made with sox: a kick throughout, a bass in
// the second half, hats in the first, and a record that plays their sum.
std::filesystem::path arranged_song(const TempFolder& dir) {
  const auto at = [&](const std::string& name) { return (dir / name).string(); };
  const auto made = [&](const std::string& name, std::vector<std::string> effects) {
    std::vector<std::string> args = {"-n", "-r", "48000", "-c", "2", "-b", "24", at(name)};
    args.insert(args.end(), effects.begin(), effects.end());
    return sorvani::testing::sox(args);
  };
  EXPECT_TRUE(made("kick.wav", {"synth", "32", "sine", "55", "tremolo", "2", "100", "gain", "-8"}));
  EXPECT_TRUE(made("half.wav", {"trim", "0", "16"}));
  EXPECT_TRUE(made("low.wav", {"synth", "16", "sine", "82", "gain", "-10"}));
  EXPECT_TRUE(made("noise.wav", {"synth", "16", "whitenoise", "gain", "-14", "highpass", "800"}));
  EXPECT_TRUE(sorvani::testing::sox({at("half.wav"), at("low.wav"), at("bass.wav")}));
  EXPECT_TRUE(sorvani::testing::sox({at("noise.wav"), at("half.wav"), at("hats.wav")}));
  EXPECT_TRUE(sorvani::testing::sox({"-m", at("kick.wav"), at("bass.wav"), at("hats.wav"), at("record.wav")}));
  const auto track = [&](const std::string& id, const std::string& bus) {
    json::Value t = json::Value::object();
    t["id"] = id;
    t["name"] = id;
    t["file"] = at(id + ".wav");
    t["role"] = "";
    t["colour"] = "#808080";
    t["offset"] = 0;
    t["frames"] = 16 * 96000;
    t["channels"] = 2;
    t["bus"] = bus;
    return t;
  };
  json::Value reference = json::Value::object();
  reference["name"] = "record";
  reference["file"] = at("record.wav");
  reference["offset"] = 0;
  reference["frames"] = 16 * 96000;
  reference["channels"] = 2;
  reference["sample_rate"] = 48000;
  json::Value session = json::Value::object();
  session["name"] = "song";
  session["sample_rate"] = 48000;
  session["tempo"] = 120.0;
  session["tracks"] = json::Value(json::Value::Array{track("kick", "drums"), track("bass", "bass"),
                                                     track("hats", "drums")});
  session["buses"] = json::Value::array();
  session["master"] = json::Value::object();
  session["reference"] = reference;
  const std::filesystem::path project = dir / "project";
  sorvani::testing::write_text(project / "session.json", json::write_value_compact(session));
  const Status arranged = arrange::arrange_folder(
      project, false, [](double, std::string_view) {}, 0, [](const Arrangement&) {});
  EXPECT_TRUE(arranged.ok()) << (arranged.ok() ? "" : arranged.error().message);
  return project;
}

std::vector<std::string> report_strings(const json::Value& item, std::string_view key) {
  std::vector<std::string> texts;
  if (const json::Value* list = item.find(key)) {
    for (const json::Value& text : list->as_array()) texts.push_back(text.as_string());
  }
  return texts;
}

TEST(TagBuildRealRuvo, AnArrangedProjectBuildsWithTheRealRuvo) {
  TempFolder dir;
  const std::filesystem::path project = arranged_song(dir);
  Result<Session> session = project::load_session(project);
  ASSERT_TRUE(session) << session.error().message;
  const std::optional<Arrangement> arrangement = arrange::load_arrangement(project);
  ASSERT_TRUE(arrangement);
  ASSERT_FALSE(session->sections.empty());

  BuildOptions options;
  options.places.own_folder = std::filesystem::path(SORVANI_BINARY_DIR);  // build/ruvo
  const Graph graph = build_tag_graph(project, *session, *arrangement, options);
  ASSERT_EQ(graph.note, std::nullopt);
  EXPECT_EQ(graph.stats.generator, "lexical");
  EXPECT_GT(graph.stats.seconds, 0.0);
  EXPECT_EQ(graph.stats.entities, graph.entities.size());

  // The report, read on its own, against what the graph took from it.
  const std::string text = sorvani::testing::read_text(tags_folder(project) / "ruvo" / "report.json");
  auto parsed = json::parse_value(text);
  ASSERT_TRUE(parsed.ok());
  const json::Value& report = parsed.value();
  EXPECT_EQ(graph.stats.pairs, report.find("pairs")->as_unsigned());
  EXPECT_EQ(graph.stats.certified, report.find("certified")->as_unsigned());
  EXPECT_EQ(graph.stats.facets, report.find("facets")->as_array().size());

  std::map<std::string, std::string> corpus_id;  // "<group>/<name>.md" -> entity id
  for (const Entity& entity : graph.entities) corpus_id[corpus_key(entity.id)] = entity.id;
  const auto entity_of = [&](const std::string& key) -> std::optional<std::string> {
    for (const auto& [suffix, id] : corpus_id) {
      if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) return id;
    }
    return std::nullopt;
  };

  std::size_t values = 0;
  for (const json::Value& facet : report.find("facets")->as_array()) values += facet.find("values")->as_array().size();
  EXPECT_EQ(graph.values.size(), values);
  EXPECT_GT(values, 0u);

  std::map<std::string, std::string> vid_of_id;
  for (const json::Value& facet : report.find("facets")->as_array()) {
    for (const json::Value& value : facet.find("values")->as_array()) {
      vid_of_id[value.find("id")->as_string()] = value.find("vid")->as_string();
    }
  }
  std::map<std::string, std::set<std::string>> witnessed;
  std::uint64_t triples = 0;
  for (const json::Value& triple : report.find("triples")->as_array()) {
    std::optional<std::string> id = entity_of(triple.find("entity")->as_string());
    ASSERT_TRUE(id) << triple.find("entity")->as_string();
    ++triples;
    std::string vid = triple.find("vid")->as_string();
    if (vid.empty()) vid = vid_of_id[triple.find("value_id")->as_string()];
    witnessed[*id].insert(vid);
  }
  EXPECT_GT(triples, 0u);
  EXPECT_EQ(graph.stats.triples, triples);
  for (const Entity& entity : graph.entities) {
    const std::set<std::string>& seen = witnessed[entity.id];
    EXPECT_EQ(entity.values, std::vector<std::string>(seen.begin(), seen.end())) << entity.id;
  }

  const json::Value::Array& concepts = report.find("concepts")->as_array();
  ASSERT_EQ(graph.concepts.size(), concepts.size());
  for (std::size_t i = 0; i < concepts.size(); ++i) {
    EXPECT_EQ(graph.concepts[i].names, report_strings(concepts[i], "names"));
    std::vector<std::string> extension;
    for (const std::string& key : report_strings(concepts[i], "extension")) extension.push_back(*entity_of(key));
    EXPECT_EQ(graph.concepts[i].extension, extension);
  }
  std::uint64_t cells = 0;
  for (const json::Value& cell : report.find("cells")->as_array()) cells += cell.as_array().size() >= 2;
  EXPECT_EQ(graph.stats.cells, cells);
  EXPECT_EQ(graph.cells.size(), cells);

  // Saved, the graph reads back as it was.
  ASSERT_TRUE(save_tag_graph(project, graph));
  std::optional<Graph> loaded = load_tag_graph(project);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(write_json_compact(*loaded), write_json_compact(graph));
}

}  // namespace
}  // namespace sorvani::tags
