#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string_view>
#include <chrono>

#include <boost/asio/io_context.hpp>

#include "app/modules/modules.h"
#include "server/state/executor.h"
#include "server/state/project_open.h"
#include "daw/arrange/arrange_state.h"
#include "daw/pad/history.h"
#include "daw/project/session_store.h"
#include "records/session.h"
#include "base/async/blocking.h"
#include "base/async/runtime.h"
#include "base/log/log.h"
#include "records/tag_graph.h"
#include "studio/tags/tags_state.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::modules {
namespace {

using sorvani::testing::TempFolder;
namespace stdfs = std::filesystem;

struct Prepared {
  std::vector<std::string> event_kinds;  // of the studio events told, "file" aside, each once
  int files_told = 0;                    // "file" events: the project's files changed
  int tag_builds = 0;                    // tag graph builds begun
  bool arranging = false;
  bool plan_seeded = false;
  std::string log;
};

// What a killed studio leaves in a project, beside what stays: each path
// with its content and whether the sweep keeps it. Process 999999999 is
// above any the system hands out, so its writer has surely gone; process 1
// always runs.
struct Left {
  const char* path;
  const char* content;
  bool stays;
};
const Left kLeftovers[] = {
    // Prints: a finished one (its history line names it), one killed while
    // its file was written, one killed before its line was written.
    {"derived/pad/bass.print-001.wav", "x", true},
    {"derived/pad/.bass.print-002.wav.tmp-999999999-0-0123abcd", "x", false},
    {"derived/pad/bass.print-003.wav", "x", false},
    {"derived/keltra/.lead.wav.tmp-999999999-1-89abcdef", "x", false},
    // Document temporaries, of a gone writer and of a running one.
    {".session.json.tmp-999999999-0-0123abcd", "{", false},
    {".session.json.tmp-1-0-0123abcd", "{", true},
    {".cache/.arrangement.json.tmp-999999999-1-0123abcd", "{", false},
    // Renders: a finished one, one killed part way, one that left only its
    // folder, one killed beside a file of the producer's.
    {"bounces/r0001/render.json", "{}", true},
    {"bounces/r0001/master.wav", "x", true},
    {"bounces/r0002/master.wav", "x", false},
    {"bounces/r0002/frames.json", "{}", false},
    {"bounces/r0003/bus-drums.wav", "x", false},
    {"bounces/r0003/mine.txt", "mine", true},
    // Plan and match folders a killed writer left beside their targets.
    {"bounces/plans/.take.rendering-999999999-abc123/pass-1.wav", "x", false},
    {"bounces/plans/.take.rendering-1-abc123/pass-1.wav", "x", true},
    {"bounces/plans/match-kick.new-AbC123/1-reference.wav", "x", false},
    // Examples: one, an upload killed before its notes, an older studio's
    // empty claim.
    {"examples/kick.notes.json",
     R"({"name":"kick.wav","original":"kick.wav","seconds":1,"sample_rate":48000,"channels":2,"regions":[],"hits":[]})",
     true},
    {"examples/kick.wav", "x", true},
    {"examples/.snare.upload", "snare.wav", false},
    {"examples/snare.wav", "x", false},
    {"examples/.decoded/snare.wav", "x", false},
    {"examples/hat.notes.json", "", false},
};

void leave_leftovers(const std::filesystem::path& dir) {
  stdfs::create_directories(dir / "bounces" / "r0004");  // an empty revision
  for (const Left& left : kLeftovers) sorvani::testing::write_text(dir / left.path, left.content);
  HistoryEntry finished;
  finished.track = "bass";
  finished.file = (dir / "derived/pad/bass.print-001.wav").string();
  ASSERT_TRUE(pad::append_history(dir, finished));
}

// What the log got while `work` ran, without time stamps.
std::string logged_while(const std::function<void()>& work) {
  TempFolder logs;
  log::Output output;
  output.file = logs / "studio.log";
  EXPECT_TRUE(log::install(*log::parse_filter(log::kDefaultDirectives), output).ok());
  work();
  log::get("sorvani_daemon::files")->flush();
  EXPECT_TRUE(log::install(log::Filter{}, log::Output{}).ok());
  std::istringstream lines(sorvani::testing::read_text(logs / "studio.log"));
  std::string out;
  for (std::string line; std::getline(lines, line);) out += line.substr(line.find(' ') + 1) + "\n";
  return out;
}

// Opens a project with `session` in a fresh studio state made by the module
// list, runs what its modules do when a project opens, then runs every job
// they started to its end and collects what they told. The studio's
// executor is an io_context of the test's own (its blocking work on the
// runtime's pool): once it runs out of work, nothing the hooks started can
// still tell anything, so "nothing arrives" is shown without waiting out a
// window.
Prepared prepare(const Session& session, bool with_tag_graph, bool already_arranging = false,
                 bool with_plans = false,
                 const stdfs::path& given_home = {}) {
  TempFolder fresh_home;
  const stdfs::path home = given_home.empty() ? fresh_home.path() : given_home;
  const auto dir = home / "projects/song";
  std::filesystem::create_directories(dir);
  if (with_plans) std::filesystem::create_directories(dir / "plans");
  leave_leftovers(dir);
  if (with_tag_graph) {
    sorvani::testing::write_text(dir / ".sorvani/tags/graph.json", write_json_compact(Graph{}));
  }
  async::Runtime runtime({2, 2});
  boost::asio::io_context studio_io;
  async::detail::link_blocking_pool(studio_io, runtime.blocking_executor());
  kernel::KernelOptions kernel_options;
  kernel_options.token = "sv_test";
  kernel_options.root = home;
  auto made_kernel = modules::make_kernel_state(std::move(kernel_options));
  EXPECT_TRUE(made_kernel.ok());
  std::shared_ptr<kernel::KernelState> kernel = std::move(made_kernel).value();
  auto events = kernel::subscribe_events(*kernel);

  server::AppStateOptions options;
  options.home = home;
  options.kernel = kernel;
  options.executor = server::studio_executor(studio_io.get_executor());
  options.project = std::make_shared<project::Project>(project::Project{"song", dir, session});
  auto arranging = std::make_shared<arrange::ArrangeState>();
  arranging->arranging = already_arranging;
  options.subsystems.add(arranging);
  auto tags_state = std::make_shared<tags::TagsState>();
  tags_state->build = tags::BuildOptions{};  // no ruvo: the build ends at once with its note
  options.subsystems.add(tags_state);
  auto made = modules::make_app_state(std::move(options));
  EXPECT_TRUE(made.ok());
  std::shared_ptr<server::AppState> state = std::move(made).value();

  Prepared out;
  out.log = logged_while([&] {
    Status done = runtime.block_on([state] { return server::prepare_open_project(state); });
    EXPECT_TRUE(done.ok());
  });
  // The limit only stops a job that hangs.
  studio_io.run_for(std::chrono::seconds(60));
  EXPECT_TRUE(studio_io.stopped()) << "a job the hooks started did not end";

  for (auto received = events.try_recv(); received.status == async::RecvStatus::value;
       received = events.try_recv()) {
    const auto* app = std::get_if<kernel::AppMessage>(&*received.value);
    const auto* kind = app ? app->event.find("kind") : nullptr;
    if (!kind) continue;
    if (kind->as_string() == "file") {
      ++out.files_told;
    } else if (std::find(out.event_kinds.begin(), out.event_kinds.end(), kind->as_string()) ==
               out.event_kinds.end()) {
      out.event_kinds.push_back(kind->as_string());
    }
    const auto* phase = app->event.find("state");
    if (kind->as_string() == "tags" && phase && phase->as_string() == "building") ++out.tag_builds;
  }
  out.arranging = arranging->arranging;
  out.plan_seeded = std::filesystem::is_regular_file(dir / "plans/example.plan");
  return out;
}

Session with_tracks(bool clips, bool sections) {
  Session session;
  session.name = "song";
  session.sample_rate = 48000;
  Track track;
  track.id = "drums";
  if (clips) track.clips.push_back(Clip{});
  session.tracks.push_back(track);
  if (sections) session.sections.push_back(Section{});
  return session;
}

TEST(PrepareOpenProject, ArrangesOnlyStemsThatWereNeverArranged) {
  Prepared stems = prepare(with_tracks(false, false), true);
  EXPECT_TRUE(stems.plan_seeded);
  EXPECT_EQ(stems.files_told, 1);
  ASSERT_FALSE(stems.event_kinds.empty());
  EXPECT_EQ(stems.event_kinds.front(), "arrange");

  for (const Session& arranged : {with_tracks(true, false), with_tracks(false, true), Session{}}) {
    Prepared other = prepare(arranged, true);
    EXPECT_TRUE(other.plan_seeded);
    EXPECT_TRUE(other.event_kinds.empty());
    EXPECT_FALSE(other.arranging);
  }
}

// The browsers read the project's files as it opened: the example plan
// written after that tells them so, and a project that had its example
// already (a plans folder, even an empty one) tells nothing.
TEST(PrepareOpenProject, TheExamplePlanWrittenTellsTheBrowsers) {
  Prepared seeded = prepare(with_tracks(true, false), true);
  EXPECT_TRUE(seeded.plan_seeded);
  EXPECT_EQ(seeded.files_told, 1);
  Prepared had = prepare(with_tracks(true, false), true, false, /*with_plans=*/true);
  EXPECT_FALSE(had.plan_seeded);
  EXPECT_EQ(had.files_told, 0);
}

TEST(PrepareOpenProject, AnArrangedProjectWithoutATagGraphGetsOneBuild) {
  Prepared without = prepare(with_tracks(true, false), false);
  EXPECT_EQ(without.event_kinds, std::vector<std::string>{"tags"});
  EXPECT_EQ(without.tag_builds, 1);
  EXPECT_FALSE(without.arranging);
}

// What a killed studio left in the project goes when it opens, in one log
// line; what is finished, a running writer's and the producer's own stay.
TEST(PrepareOpenProject, WhatAKilledStudioLeftIsSweptAndTheRestStays) {
  TempFolder home;
  const stdfs::path dir = home / "projects/song";
  Prepared opened = prepare(with_tracks(true, false), true, false, false, home.path());
  for (const Left& left : kLeftovers) {
    EXPECT_EQ(stdfs::exists(dir / left.path), left.stays) << left.path;
  }
  EXPECT_TRUE(stdfs::exists(dir / "derived/pad/history.jsonl"));
  EXPECT_FALSE(stdfs::exists(dir / "bounces/r0002")) << "an unfinished render's folder";
  EXPECT_FALSE(stdfs::exists(dir / "bounces/r0004")) << "an empty revision";
  EXPECT_TRUE(stdfs::exists(dir / "bounces/r0003/mine.txt"));
  const std::string head = "removed what was left unfinished in " + dir.string() + ":";
  ASSERT_EQ(std::count(opened.log.begin(), opened.log.end(), '\n'), 1) << opened.log;
  EXPECT_NE(opened.log.find(head), std::string::npos) << opened.log;
  for (const Left& left : kLeftovers) {
    if (!left.stays && !std::string_view(left.path).starts_with("bounces/plans/") &&
        !std::string_view(left.path).starts_with("bounces/r0002")) {
      EXPECT_NE(opened.log.find(std::string(" ") + left.path), std::string::npos) << left.path;
    }
  }
}

TEST(PrepareOpenProject, AJobAlreadyArrangingIsNotStartedTwice) {
  Prepared busy = prepare(with_tracks(false, false), true, /*already_arranging=*/true);
  EXPECT_TRUE(busy.event_kinds.empty());
  EXPECT_TRUE(busy.arranging);
}

}  // namespace
}  // namespace sorvani::modules
