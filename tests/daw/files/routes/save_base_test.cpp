// Saves through the file routes that say what their writer read: one made
// over a text the file no longer holds, or addressed to a project that is
// not open, is refused and writes nothing; a save made over what the file
// holds, or one that says nothing of a base, writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "daw/files/file_save.h"
#include "files_harness.h"
#include "daw/files/files_state.h"
#include "server/kernel/kernel_state.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::files {
namespace {

using sorvani::testing::call;
using sorvani::testing::HttpReply;
using sorvani::testing::json_headers;
using sorvani::testing::Outputs;
using sorvani::testing::TestStudio;
using sorvani::testing::TestStudioOptions;
using sorvani::testing::TextCase;
namespace stdfs = std::filesystem;

// A studio serving the kernel's routes too, with the project "demo" open.
TestStudioOptions with_project_and_kernel() {
  TestStudioOptions options;
  options.kernel_routes = true;
  options.project = std::make_shared<project::Project>(project::Project{"demo", {}, Session{}});
  return options;
}

std::string chomp(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Each digest in `reply` that is one of `named` is written as its name, so
// the cases say which text a digest stands for.
std::string named_digests(std::string reply, const std::map<std::string, std::string>& named) {
  for (const auto& [digest, name] : named) {
    for (std::size_t at; (at = reply.find(digest)) != std::string::npos;) reply.replace(at, digest.size(), name);
  }
  return reply;
}

struct SaveRequest {
  std::string route = "app";  // "app": PUT /api/app/file; "kernel": POST /api/file
  std::string path;
  std::string source;
  std::optional<std::string> base;
  std::optional<std::string> project;
};

HttpReply send_save(TestStudio& studio, const SaveRequest& save) {
  json::Value::Object body;
  body.emplace("path", json::Value(save.path));
  body.emplace("source", json::Value(save.source));
  if (save.base) body.emplace("base", json::Value(*save.base));
  if (save.project) body.emplace("project", json::Value(*save.project));
  const std::string text = json::write_value_compact(json::Value(std::move(body)));
  return save.route == "kernel" ? call(studio.port(), "POST", "/api/file", json_headers(), text)
                                : call(studio.port(), "PUT", "/api/app/file", json_headers(), text);
}

// route: "kernel" for the kernel's program route (its paths lie in the
// home), else the project's; path: as sent; on disk: what the file holds
// before (no section: no file); read: the text the writer read, whose
// digest is the save's base ("read no file": the base of a file that was
// not there; neither: no base); project: the project the save names;
// source: the text saved. answer: the reply, each digest of a text above
// written as <that section>; after: what the file holds then.
SORVANI_TEXT_CASES(SavesOverABase, "tests/daw/files/routes/cases/saves", [](const TextCase& c) {
  TestStudio studio(with_project_and_kernel());
  SaveRequest save;
  if (const std::string* route = c.find("route")) save.route = chomp(*route);
  save.path = chomp(c.text("path"));
  save.source = c.text("source");
  const stdfs::path root = save.route == "kernel" ? studio.home() : studio.projects() / "demo";
  const stdfs::path file = root / save.path;
  std::map<std::string, std::string> named{{text_digest(save.source), "<source>"}};
  if (const std::string* on_disk = c.find("on disk")) {
    testing::write_file(file, *on_disk);
    named.emplace(text_digest(*on_disk), "<on disk>");
  }
  if (const std::string* read = c.find("read")) {
    save.base = text_digest(*read);
    named.emplace(*save.base, "<read>");
  }
  if (c.find("read no file")) save.base = "";
  if (const std::string* project = c.find("project")) save.project = chomp(*project);
  (void)studio.take_events();

  const HttpReply reply = send_save(studio, save);
  const std::vector<std::string> told = studio.take_events();
  if (reply.status != 200) EXPECT_TRUE(told.empty()) << "a refused save tells no one of a change";
  return Outputs{
      {"answer", std::to_string(reply.status) + " " + named_digests(reply.body, named) + "\n"},
      {"after", stdfs::exists(file) ? sorvani::testing::read_text(file) : "(no file)\n"},
  };
});

// The "digest" member of a reply; "" when it has none.
std::string digest_in(const HttpReply& reply) {
  auto parsed = json::parse_value(reply.body);
  const json::Value* digest = parsed.ok() ? parsed.value().find("digest") : nullptr;
  return digest ? digest->as_string() : std::string();
}

// What the read routes answer is what a save carries: a file read, saved
// over its digest, then changed on disk, is refused; saved again over the
// digest the refusal gave, it is replaced; and the next save goes over the
// digest that one answered. On both routes, so no writer of them can pass
// over a change unseen.
TEST(SaveOverABase, ReadRefusedThenSavedAgain) {
  TestStudio studio(with_project_and_kernel());
  struct Route {
    std::string name, read, path;
    stdfs::path file;
  } routes[] = {
      {"app", "/api/app/file?path=plans/example.plan", "plans/example.plan",
       studio.projects() / "demo" / "plans" / "example.plan"},
      {"kernel", "/api/file?path=keltra/bass.klx", "keltra/bass.klx", studio.home() / "keltra" / "bass.klx"},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    testing::write_file(route.file, "first text\n");
    const HttpReply read = call(studio.port(), "GET", route.read, sorvani::testing::bearer());
    ASSERT_EQ(read.status, 200) << read.body;
    SaveRequest save{route.name, route.path, "my edit\n", digest_in(read), std::nullopt};
    EXPECT_EQ(save.base, text_digest("first text\n"));

    testing::write_file(route.file, "another editor's text\n");
    const HttpReply refused = send_save(studio, save);
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(sorvani::testing::read_text(route.file), "another editor's text\n");

    save.base = digest_in(refused);
    const HttpReply replaced = send_save(studio, save);
    EXPECT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(sorvani::testing::read_text(route.file), "my edit\n");

    save.base = digest_in(replaced);
    save.source = "my second edit\n";
    EXPECT_EQ(send_save(studio, save).status, 200);
    EXPECT_EQ(sorvani::testing::read_text(route.file), "my second edit\n");
  }
}

// Another writer of a document (its store, for another route) changes it
// just as a save made over the document's earlier text is handed to that
// store: the save is refused with what the file holds now, and the other
// writer's change stays, on disk and in what the studio answers.
TEST(SaveOverABase, AStoresOwnChangeAsASaveIsHandedToItIsNeverWrittenOver) {
  struct Racer {
    const char* what;
    const char* path;
    const char* source;       // what the save writes
    const char* method;       // the other writer's request
    const char* target;
    const char* body;
    const char* mark;         // what its change leaves in the file
  };
  const Racer racers[] = {
      {"the session store", "session.json",
       R"({"name":"demo","sample_rate":48000,"tempo":100.0,"tracks":[],"buses":[],"master":{}})", "PUT",
       "/api/app/session", R"({"name":"demo","sample_rate":48000,"tempo":140.0,"tracks":[],"buses":[],"master":{}})",
       "140"},
      {"an example's notes", "examples/kick.notes.json",
       R"({"name":"kick.wav","original":"kick.wav","seconds":1,"sample_rate":48000,"channels":1,"regions":[],"hits":[]})",
       "PUT", "/api/app/examples/kick/notes",
       R"({"regions":[{"id":"r1","start":0,"end":0.5,"label":"the other writer's"}],"hits":[]})",
       "the other writer's"},
  };
  for (const Racer& racer : racers) {
    SCOPED_TRACE(racer.what);
    TestStudio studio(with_project_and_kernel());
    sorvani::testing::TempFolder audio;
    ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "1", "-b", "16", (audio / "kick.wav").string(),
                                       "synth", "1", "pinknoise", "vol", "0.3"}));
    const HttpReply uploaded = call(studio.port(), "POST", "/api/app/examples?name=kick.wav",
                                    sorvani::testing::bearer() + "Content-Type: application/octet-stream\r\n",
                                    sorvani::testing::read_text(audio / "kick.wav"));
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const HttpReply read =
        call(studio.port(), "GET", std::string("/api/app/file?path=") + racer.path, sorvani::testing::bearer());
    ASSERT_EQ(read.status, 200) << read.body;

    FilesState& files = studio.kernel().subsystems.get<FilesState>();
    std::optional<HttpReply> changed;
    files.handing_over = [&](const stdfs::path&) {
      if (!changed) changed = call(studio.port(), racer.method, racer.target, json_headers(), racer.body);
    };
    const HttpReply saved = send_save(studio, SaveRequest{"app", racer.path, racer.source, digest_in(read), "demo"});
    files.handing_over = nullptr;
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(saved.status, 409) << saved.body;
    const std::string now = sorvani::testing::read_text(studio.projects() / "demo" / racer.path);
    EXPECT_NE(now.find(racer.mark), std::string::npos) << "the other writer's change was written over: " << now;
    EXPECT_EQ(digest_in(saved), text_digest(now));
  }
}

}  // namespace
}  // namespace sorvani::files
