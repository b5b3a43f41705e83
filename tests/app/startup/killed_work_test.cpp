// What a studio killed in the middle of an import or a set render leaves,
// on the built studio: it is stopped at the moment by a pause point, killed
// there, and started again on the same home, which must sweep the leftover
// and answer as though the killed work had never begun.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "daemon_process.h"
#include "studio_child.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::app {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::TempFolder;
using namespace testing;

// The environment of a studio, stopped at `moment` when one is given.
std::map<std::string, std::string> studio_env(const TempFolder& folder, const std::string& moment = {}) {
  std::map<std::string, std::string> env{{"HOME", folder.file("profile")}};
  if (!moment.empty()) {
    env["SORVANI_PAUSE_AT"] = moment;
    env["SORVANI_PAUSE_MARK"] = folder.file("paused-" + moment);
  }
  return env;
}

// Sends `request` to a studio that pauses at `moment`, waits until it has
// stopped there, then kills it.
void kill_at(const TempFolder& folder, const std::filesystem::path& home, const std::string& moment,
             const std::function<void(StudioChild&)>& before,
             const std::function<std::unique_ptr<sorvani::testing::HttpClient>(StudioChild&)>& request) {
  std::filesystem::create_directories(folder / ("first-" + moment));
  StudioChild first(folder / ("first-" + moment), home, studio_env(folder, moment));
  ASSERT_TRUE(first.start()) << first.log();
  before(first);
  auto waiting = request(first);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(folder / ("paused-" + moment)); }))
      << first.log();
  ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  (void)first.wait_end(10s);
  // The killed studio's log and instance record would pass for the next
  // one's before it has started.
  std::filesystem::rename(home / ".sorvani/studio.log", folder / ("killed-" + moment + ".log"));
  std::filesystem::remove(home / ".sorvani/studio.json");
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string import_body(const std::filesystem::path& stems) {
  json::Value::Object body;
  body.emplace("name", json::Value("Night Drive"));
  body.emplace("folder", json::Value(stems.string()));
  body.emplace("tempo", json::Value(124.0));
  return json::write_value_compact(json::Value(std::move(body)));
}

// Killed before its project is whole, at either moment, an import leaves
// no project under the name: the next start sweeps what it made, and the
// same import then goes through.
TEST(KilledWork, AnImportKilledPartWayLeavesTheNameFree) {
  for (const std::string moment : {"import-folder-made", "import-project-made"}) {
    SCOPED_TRACE(moment);
    TempFolder folder;
    const std::filesystem::path home = folder / "home";
    const std::filesystem::path stems = folder / "stems";
    std::filesystem::create_directories(stems);
    for (const auto& [name, hertz] : {std::pair{"kick", "55"}, std::pair{"keys", "330"}, std::pair{"hats", "3000"}}) {
      ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "24",
                                         (stems / (std::string(name) + ".wav")).string(), "synth", "1.5",
                                         "sine", hertz, "vol", "0.2"}));
    }
    kill_at(folder, home, moment, [](StudioChild&) {}, [&](StudioChild& studio) {
      return studio.send("POST", "/api/app/projects/import", import_body(stems));
    });
    if (HasFatalFailure()) return;
    const std::set<std::string> left = names_in(home / "projects");
    ASSERT_GT(left.size(), 1u) << "the import was killed before it made anything";

    std::filesystem::create_directories(folder / "second");
    StudioChild second(folder / "second", home, studio_env(folder));
    ASSERT_TRUE(second.start()) << second.log();
    EXPECT_EQ(names_in(home / "projects"), (std::set<std::string>{"untitled"}));
    EXPECT_NE(second.log().find("removed what was left unfinished in"), std::string::npos) << second.log();
    EXPECT_EQ(second.call("POST", "/api/app/projects/open", R"({"name":"night-drive"})").status, 404);
    const sorvani::testing::HttpReply imported =
        second.call("POST", "/api/app/projects/import", import_body(stems));
    EXPECT_EQ(imported.status, 200) << imported.body;
    EXPECT_NE(imported.body.find(R"("name":"night-drive")"), std::string::npos) << imported.body;
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "projects/night-drive/session.json"));
  }
}

// A set render killed once its WAV is in place but before its summary
// leaves a WAV that no summary stands for: the next start sweeps it, the
// bounce is no longer served, and the next render takes the number.
TEST(KilledWork, ASetRenderKilledBetweenItsFilesLeavesNoBounce) {
  TempFolder folder;
  const std::filesystem::path home = folder / "home";
  const std::filesystem::path tone = folder / "tone.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "1", tone.string(), "synth", "6", "sine", "220"}));
  const auto make_set = [&](StudioChild& studio) {
    ASSERT_EQ(studio.call("POST", "/api/app/sets", R"({"name": "friday"})").status, 200);
    const sorvani::testing::HttpReply added =
        studio.call("POST", "/api/app/set/tracks", "{\"path\": \"" + tone.string() + "\"}");
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string id = json::parse_value(added.body).value()["tracks"].as_array()[0]["id"].as_string();
    ASSERT_EQ(studio.call("PUT", "/api/app/set/tracks/" + id,
                          R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})")
                  .status,
              200);
    ASSERT_EQ(studio.call("PUT", "/api/app/set/source",
                          R"({"source": "tempo 120\ndeck a = \"tone.wav\"\nat bar 1 { a: start at a.intro }\n"})")
                  .status,
              200);
  };
  kill_at(folder, home, "set-render-audio-placed", make_set, [](StudioChild& studio) {
    return studio.send("POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 2})");
  });
  if (HasFatalFailure()) return;
  const std::filesystem::path bounces = home / "sets/friday/bounces";
  ASSERT_EQ(names_in(bounces), (std::set<std::string>{"r0001.wav"}));

  std::filesystem::create_directories(folder / "second");
  StudioChild second(folder / "second", home, studio_env(folder));
  ASSERT_TRUE(second.start()) << second.log();
  EXPECT_NE(second.log().find("r0001.wav"), std::string::npos) << second.log();
  EXPECT_EQ(second.call("GET", "/api/app/set/bounce?file=r0001.wav").status, 404);
  const sorvani::testing::HttpReply rendered =
      second.call("POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 2})");
  EXPECT_EQ(rendered.status, 200) << rendered.body;
  EXPECT_NE(rendered.body.find(R"("file":"r0001.wav")"), std::string::npos) << rendered.body;
  EXPECT_EQ(names_in(bounces), (std::set<std::string>{"r0001.json", "r0001.wav"}));
}

}  // namespace
}  // namespace sorvani::app
