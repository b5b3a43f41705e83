// Every kind of document the studio keeps, sent through the project file
// route as text that does not read as it: refused with 422, and the disk,
// the lists and the browsers stay as they were. The project lies in the
// studio's home here, so the set's, the MIDI and the live files are files
// of the project too; hidden ones and set.mix are reached by links inside
// the project, the spellings the route lets through.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "base/fs/document_owners.h"
#include "base/fs/fs.h"
#include "daw/files/files_state.h"
#include "files_harness.h"
#include "records/arrangement.h"
#include "records/examples.h"
#include "records/live_set.h"
#include "records/midi_settings.h"
#include "records/render_report.h"
#include "records/tag_graph.h"
#include "support/case_file.h"
#include "support/files.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::files {
namespace {

using sorvani::testing::call;
using sorvani::testing::json_headers;
using sorvani::testing::TextCase;
using sorvani::testing::Outputs;
using sorvani::testing::TempFolder;
using sorvani::testing::TestStudio;
using sorvani::testing::TestStudioOptions;
namespace stdfs = std::filesystem;

// The documents planted, by their path in the project (the home).
std::map<std::string, std::string> owned_documents() {
  RenderReport report;
  report.revision = "r0001";
  report.session = "home";
  report.sample_rate = 48000;
  Notes notes;
  notes.name = "Kick.wav";
  notes.original = "kick.wav";
  return {
      {"bounces/r0001/render.json", write_json_pretty(report)},
      {"bounces/r0001/frames.json", R"({"t":[0.0],"rms_db":[-20.0]})"},
      {"bounces/r0001/session.json", write_json_compact(*sorvani::testing::sample_session("home"))},
      {".cache/arrangement.json", write_json_compact(Arrangement{})},
      {".sorvani/tags/graph.json", write_json_compact(Graph{})},
      {"examples/kick.notes.json", write_json_pretty(notes)},
      {"sets/live/set.json", write_json_pretty(SetFile{"live", 44100, {}})},
      {"sets/live/set.mix", "set \"live\"\n"},
      {".sorvani/midi.json", write_json_pretty(Settings{})},
      {"sets/live/live/record.json", write_json_pretty(Record{"live", {}})},
      {"sets/live/live/peers.json", "[]"},
      {"sets/live/live/guest.json", R"({"master":"127.0.0.1:1","master_set":"live","token":"t","me":"me"})"},
      {"bounces/plans/intro/plan.json", R"({"passes":[]})"},
      {"keys.env", "OPENAI_API_KEY=sk-test\n"},
  };
}

// Links inside the project to the documents the route cannot name itself.
const std::map<std::string, std::string> kLinks = {
    {"links/arrangement.json", "../.cache/arrangement.json"},
    {"links/graph.json", "../.sorvani/tags/graph.json"},
    {"links/midi.json", "../.sorvani/midi.json"},
    {"links/set-program.txt", "../sets/live/set.mix"},
    {"links/keys.txt", "../keys.env"},
};

// What a producer sees of the documents: each list route's reply.
std::string lists(const TestStudio& studio) {
  std::string seen;
  for (const char* route : {"/api/app/session", "/api/app/renders", "/api/app/frames?rev=r0001",
                            "/api/app/arrangement", "/api/app/examples", "/api/app/tags",
                            "/api/app/sets", "/api/app/midi", "/api/app/live"}) {
    const auto reply = call(studio.port(), "GET", route, sorvani::testing::bearer());
    seen += std::string(route) + " " + std::to_string(reply.status) + " " + reply.body + "\n";
  }
  return seen;
}

std::string disk(const stdfs::path& home) {
  std::string seen = sorvani::testing::read_text(home / "session.json");
  for (const auto& [path, text] : owned_documents()) {
    seen += "\n" + path + ": " + sorvani::testing::read_text(home / path);
  }
  return seen;
}

// A studio whose home is `home`, with the project "home" open there.
TestStudioOptions studio_in(const TempFolder& home) {
  TestStudioOptions options;
  options.home = home.path();
  options.project = std::make_shared<project::Project>(
      project::Project{"home", home.path(), sorvani::testing::sample_session("home")});
  return options;
}

// The documents planted and the links made, as every case finds them.
void plant_documents(const TempFolder& home) {
  for (const auto& [path, text] : owned_documents()) testing::write_file(home / path, text);
  for (const auto& [link, target] : kLinks) {
    stdfs::create_directories((home / link).parent_path());
    stdfs::create_symlink(target, home / link);
  }
}

constexpr const char* kOwnedDocumentCases = "tests/daw/files/routes/cases/owned_documents";

// path: as sent; source: the text sent (a line "<n> x" stands for n bytes
// of "x"); reply: its status and body.
Outputs put_owned_document(const TextCase& c) {
  TempFolder home;
  TestStudio studio(studio_in(home));
  plant_documents(home);
  std::string source = c.text("source");
  if (source.ends_with('\n')) source.pop_back();
  if (const std::size_t space = source.find(" x"); space != std::string::npos && source.size() == space + 2) {
    source = std::string(std::stoul(source.substr(0, space)), 'x');
  }
  std::string path = c.text("path");
  if (path.ends_with('\n')) path.pop_back();

  const std::string disk_before = disk(home.path());
  const std::string lists_before = lists(studio);
  (void)studio.take_events();
  json::Value::Object body;
  body.emplace("path", json::Value(path));
  body.emplace("source", json::Value(source));
  const auto reply = call(studio.port(), "PUT", "/api/app/file", json_headers(),
                          json::write_value_compact(json::Value(std::move(body))));
  EXPECT_EQ(disk(home.path()), disk_before);
  EXPECT_EQ(lists(studio), lists_before);
  EXPECT_EQ(studio.take_events(), std::vector<std::string>{});
  return {{"reply", std::to_string(reply.status) + " " + reply.body + "\n"}};
}

SORVANI_TEXT_CASES(OwnedDocumentPut, "tests/daw/files/routes/cases/owned_documents",
                   put_owned_document);

// Every document a module declares is tried above: the registry its
// entries built is asked which of its patterns each case's path reaches,
// and a pattern no case reaches is a document nobody has tried to spoil.
TEST(OwnedDocuments, EveryDeclaredDocumentHasACase) {
  TempFolder home;
  TestStudio studio(studio_in(home));
  plant_documents(home);
  const fs::DocumentOwners& owners = studio.kernel().subsystems.get<FilesState>().documents;
  const fs::DocumentRoots roots{{stdfs::canonical(home.path())}, stdfs::canonical(home.path())};
  std::vector<bool> reached(owners.size(), false);
  const stdfs::path folder = stdfs::path(SORVANI_SOURCE_DIR) / kOwnedDocumentCases;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    Result<sorvani::testing::CaseFile> cases =
        sorvani::testing::parse_case_file(sorvani::testing::read_text(entry.path()));
    ASSERT_TRUE(cases) << entry.path();
    for (const sorvani::testing::CaseEntry& c : cases->cases) {
      const sorvani::testing::CaseSection* path = sorvani::testing::find_section(c, "path");
      if (!path) continue;
      std::string sent = path->content;
      if (sent.ends_with('\n')) sent.pop_back();
      if (std::optional<std::size_t> index = owners.index_of(stdfs::weakly_canonical(home / sent), roots)) {
        reached[*index] = true;
      }
    }
  }
  for (std::size_t i = 0; i < reached.size(); ++i) {
    EXPECT_TRUE(reached[i]) << "the studio owns " << owners.describe(i) << ", but no case in " << kOwnedDocumentCases
                            << " writes it through the file route";
  }
}

// A secret the route writes through its store keeps the secret's mode,
// whichever mode the file had and however the path was spelled.
TEST(OwnedDocumentSecrets, KeysAndFriendsAreWrittenPrivate) {
  TempFolder home;
  TestStudio studio(studio_in(home));
  testing::write_file(home / "keys.env", "");
  testing::write_file(home / "sets/live/live/peers.json", "[]");
  stdfs::permissions(home / "keys.env", stdfs::perms(0644));
  stdfs::permissions(home / "sets/live/live/peers.json", stdfs::perms(0644));
  stdfs::create_directories(home / "links");
  stdfs::create_symlink("../keys.env", home / "links/keys.txt");
  for (const auto& [path, source] : std::vector<std::pair<std::string, std::string>>{
           {"links/keys.txt", "OPENAI_API_KEY=sk-test\n"}, {"sets/live/live/peers.json", "[]"}}) {
    json::Value::Object body;
    body.emplace("path", json::Value(path));
    body.emplace("source", json::Value(source));
    const auto reply = call(studio.port(), "PUT", "/api/app/file", json_headers(),
                            json::write_value_compact(json::Value(std::move(body))));
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
  }
  for (const char* file : {"keys.env", "sets/live/live/peers.json"}) {
    EXPECT_EQ(stdfs::status(home / file).permissions() & stdfs::perms::all, stdfs::perms(0600)) << file;
  }
}

}  // namespace
}  // namespace sorvani::files
