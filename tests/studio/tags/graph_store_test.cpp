// graph.json: the compact bytes a save writes, what a load accepts, and
// what happens to a file that does not read and to a save that fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/fs.h"
#include "daw/project/documents.h"
#include "studio/tags/graph_store.h"
#include "support/files.h"
#include "support/in_the_way.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::TempFolder;

// A graph with every kind of member: texts that need escapes, both
// optional fields set and unset, a float that has no short form.
Graph graph_store_sample() {
  Graph graph;
  Entity clip{"clip:kick@16", "clip", "Kick \xC2\xB7 bars 17\xE2\x80\x93" "24", "kick", "drums",
              16, 24, {"clip", "drums", "kick", "drop", "first"}, {"v1"}, {"warm"}};
  Entity section{"section:s1", "section", "Drop \"1\"\ttab\x01", std::nullopt, std::nullopt,
                 16, 32, {"section", "drop"}, {}, {}};
  graph.entities = {clip, section};
  graph.values = {TagValue{"v1", "timbre", "punchy", {"punch", "Hit"}, 3}};
  graph.concepts = {Concept{"c1", {"kick"}, {"clip:kick@16"}, {}}};
  graph.cells = {{"clip:kick@16", "section:s1"}, {}};
  graph.stats = Stats{2, 1, 0.1, 1, 0, 0, 2, 1, 4, "lexical", 1.25, 8};
  graph.note = "ruvo was not found \\ on PATH";
  return graph;
}

TEST(TagGraphFile, SavedGraphLoadsBackAndSavesToTheSameBytes) {
  TempFolder project;
  const Graph graph = graph_store_sample();
  ASSERT_TRUE(save_tag_graph(project.path(), graph).ok());
  const std::string first = sorvani::testing::read_text(graph_file(project.path()));
  EXPECT_NE(first.back(), '\n');
  EXPECT_EQ(first.find('\n'), std::string::npos);
  EXPECT_NE(first.find(R"("label":"Drop \"1\"\ttab\u0001")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("label":"Kick · bars 17–24","track":"kick","bus":"drums","start_bar")"),
            std::string::npos)
      << first;

  const std::optional<Graph> loaded = load_tag_graph(project.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->entities[1].track, std::nullopt);
  EXPECT_EQ(loaded->stats.value, 0.1);
  ASSERT_TRUE(save_tag_graph(project.path(), *loaded).ok());
  EXPECT_EQ(sorvani::testing::read_text(graph_file(project.path())), first);
  // Nothing but the graph is left in the folder: no temporary file.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tags_folder(project.path()))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"graph.json"});
}

TEST(TagGraphFile, PythonReadsTheSavedFile) {
  TempFolder project;
  ASSERT_TRUE(save_tag_graph(project.path(), graph_store_sample()).ok());
  const auto python = sorvani::testing::run_program_output(
      {"/usr/bin/python3", "-c",
       "import json,sys; g=json.load(open(sys.argv[1], encoding='utf-8'))\n"
       "e=g['entities']; print(e[0]['label'], e[1]['label'] == 'Drop \"1\"\\ttab\\x01',"
       " 'track' in e[1], g['stats']['value'], g['note'])",
       graph_file(project.path()).string()});
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, "Kick · bars 17–24 True False 0.1 ruvo was not found \\ on PATH\n");
}

TEST(TagGraphFile, AProjectWithoutGraphHasNone) {
  TempFolder project;
  EXPECT_FALSE(load_tag_graph(project.path()).has_value());
  EXPECT_FALSE(std::filesystem::exists(tags_folder(project.path())));
}

// A graph.json that does not read is kept, under a name of its own, and the
// next save cannot destroy it.
TEST(TagGraphFile, AnUnreadableGraphIsMovedAsideNotOverwritten) {
  TempFolder project;
  std::filesystem::create_directories(tags_folder(project.path()));
  const std::string broken = R"({"entities":[],"values":[)";
  sorvani::testing::write_text(graph_file(project.path()), broken);
  EXPECT_FALSE(load_tag_graph(project.path()).has_value());
  EXPECT_FALSE(std::filesystem::exists(graph_file(project.path())));
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(tags_folder(project.path()))) {
    kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename().string().rfind("graph.json.unreadable-", 0), 0u);
  EXPECT_EQ(sorvani::testing::read_text(kept[0]), broken);
  ASSERT_TRUE(save_tag_graph(project.path(), Graph{}).ok());
  EXPECT_EQ(sorvani::testing::read_text(kept[0]), broken);
}

// in the way: what stands where the tags folder or graph.json belongs (see
// support/in_the_way.h). refused: what the failed save tells; what stood
// there stays as it was.
SORVANI_TEXT_CASES(TagGraphSaveRefused, "tests/studio/tags/cases/graph_save",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder project;
                     const std::string way = c.lines("in the way").at(0);
                     sorvani::testing::put_in_the_way(project.path(), way);
                     const Status saved = save_tag_graph(project.path(), graph_store_sample());
                     EXPECT_TRUE(sorvani::testing::still_in_the_way(project.path(), way));
                     return sorvani::testing::Outputs{
                         {"refused", saved.ok() ? "saved\n" : saved.error().message + "\n"}};
                   });

// A graph read once is kept while graph.json stays the file it was read
// from; a build's new graph, a hand edit, a file that no longer reads or
// none at all is seen at the next read.
TEST(TagGraphFile, AGraphReadOnceIsKeptUntilTheFileChanges) {
  TempFolder project;
  const Graph sample = graph_store_sample();
  ASSERT_TRUE(save_tag_graph(project.path(), sample).ok());
  const std::shared_ptr<const Graph> first = shared_tag_graph(project.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shared_tag_graph(project.path()), first) << "an unchanged graph was read again";

  Graph rebuilt = sample;
  rebuilt.note = "built again";
  ASSERT_TRUE(save_tag_graph(project.path(), rebuilt).ok());
  const std::shared_ptr<const Graph> second = shared_tag_graph(project.path());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->note, "built again");
  EXPECT_EQ(first->note, sample.note) << "a graph handed out changed under its reader";

  // Edited by hand in place: the same file, another size.
  Graph edited = sample;
  edited.note = "edited by hand, at some length";
  sorvani::testing::write_text(graph_file(project.path()), write_json_compact(edited));
  ASSERT_NE(shared_tag_graph(project.path()), nullptr);
  EXPECT_EQ(shared_tag_graph(project.path())->note, edited.note);
  EXPECT_EQ(load_tag_graph(project.path())->note, edited.note);

  sorvani::testing::write_text(graph_file(project.path()), R"({"entities":[)");
  EXPECT_EQ(shared_tag_graph(project.path()), nullptr);
  std::filesystem::remove_all(tags_folder(project.path()));
  EXPECT_EQ(shared_tag_graph(project.path()), nullptr);
}

// graph.json sent through the project file route goes through the graph's
// store: text that is not a graph is refused and the file stays as it was.
TEST(TagGraphFile, TheFileRouteSendsGraphJsonThroughItsStore) {
  TempFolder project;
  ASSERT_TRUE(save_tag_graph(project.path(), graph_store_sample()).ok());
  const std::string saved = sorvani::testing::read_text(graph_file(project.path()));
  fs::DocumentOwners owners;
  project::own_project_documents(owners, nullptr);
  const Result<fs::Path> file = fs::real_path(graph_file(project.path()));
  ASSERT_TRUE(file);
  fs::TextDocumentStore* store = owners.owner_of(*file, fs::roots_of(*file, project.path(), {}, {}));
  ASSERT_NE(store, nullptr);
  const fs::DocumentSave refused = store->save_text(graph_file(project.path()), R"({"entities":[]})");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->fault, fs::DocumentFault::Unreadable);
  EXPECT_EQ(refused->message.rfind("graph.json: ", 0), 0u) << refused->message;
  EXPECT_EQ(sorvani::testing::read_text(graph_file(project.path())), saved);
  EXPECT_FALSE(store->save_text(graph_file(project.path()), saved).has_value());
}

// file: the bytes of graph.json. loaded: the graph saved again, or "no
// graph" (and then the file was moved aside).
SORVANI_TEXT_CASES(TagGraphLoad, "tests/studio/tags/cases/graph_file",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder project;
                     std::filesystem::create_directories(tags_folder(project.path()));
                     sorvani::testing::write_text(graph_file(project.path()), c.text("file"));
                     const std::optional<Graph> graph = load_tag_graph(project.path());
                     std::string loaded = "no graph\n";
                     if (graph) {
                       EXPECT_TRUE(save_tag_graph(project.path(), *graph).ok());
                       loaded = sorvani::testing::read_text(graph_file(project.path())) + "\n";
                     }
                     return sorvani::testing::Outputs{{"loaded", loaded}};
                   });

}  // namespace
}  // namespace sorvani::tags
