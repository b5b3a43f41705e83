#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/modules/modules.h"
#include "server/state/executor.h"
#include "server/state/project_open.h"
#include "daw/arrange/arrange_state.h"
#include "daw/project/session_store.h"
#include "records/session.h"
#include "base/async/runtime.h"
#include "records/tag_graph.h"
#include "studio/tags/tags_state.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::modules {
namespace {

using sorvani::testing::TempFolder;

struct Prepared {
  std::vector<std::string> event_kinds;  // of the studio events published, "file" aside
  int files_told = 0;                    // "file" events: the project's files changed
  bool arranging = false;
  bool plan_seeded = false;
  std::vector<std::string> printed_files;  // in derived/pad and derived/keltra, sorted
};

// What a print killed while writing its file leaves (the pid is above any
// the system hands out, so its writer has surely gone), beside a finished
// print that stays.
void leave_interrupted_prints(const std::filesystem::path& dir) {
  sorvani::testing::write_text(dir / "derived/pad/.bass.print-002.wav.tmp-999999999-0-0123abcd", "x");
  sorvani::testing::write_text(dir / "derived/pad/bass.print-001.wav", "x");
  sorvani::testing::write_text(dir / "derived/keltra/.lead.wav.tmp-999999999-1-89abcdef", "x");
}

std::vector<std::string> printed_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const char* folder : {"derived/pad", "derived/keltra"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
      names.push_back(std::string(folder) + "/" + entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Opens a project with `session` in a fresh studio state made by the module
// list, runs what its modules do when a project opens and collects what they
// started within a short while.
Prepared prepare(const Session& session, bool with_tag_graph, bool expect_event,
                 bool already_arranging = false, bool with_plans = false) {
  TempFolder home;
  const auto dir = home / "projects/song";
  std::filesystem::create_directories(dir);
  if (with_plans) std::filesystem::create_directories(dir / "plans");
  leave_interrupted_prints(dir);
  if (with_tag_graph) {
    sorvani::testing::write_text(dir / ".sorvani/tags/graph.json", write_json_compact(Graph{}));
  }
  async::Runtime runtime({2, 2});
  kernel::KernelOptions kernel_options;
  kernel_options.token = "sv_test";
  kernel_options.root = home.path();
  auto kernel = kernel::make_kernel_state(std::move(kernel_options));
  auto events = kernel::subscribe_events(*kernel);

  server::AppStateOptions options;
  options.home = home.path();
  options.kernel = kernel;
  options.executor = server::studio_executor(runtime.executor());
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

  Status done = runtime.block_on([state] { return server::prepare_open_project(state); });
  EXPECT_TRUE(done.ok());
  // The jobs run on the workers: wait for the first event when one is
  // expected, else give them a moment in which nothing may arrive.
  Prepared out;
  const auto deadline = std::chrono::steady_clock::now() +
                        (expect_event ? std::chrono::seconds(10) : std::chrono::milliseconds(300));
  while (std::chrono::steady_clock::now() < deadline &&
         !(expect_event && !out.event_kinds.empty())) {
    auto received = events.try_recv();
    if (received.status != async::RecvStatus::value) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (auto* app = std::get_if<kernel::AppMessage>(&*received.value)) {
      const auto* kind = app->event.find("kind");
      if (kind && kind->as_string() == "file") ++out.files_told;
      else if (kind) out.event_kinds.push_back(kind->as_string());
    }
  }
  out.arranging = arranging->arranging;
  out.plan_seeded = std::filesystem::is_regular_file(dir / "plans/example.plan");
  out.printed_files = printed_files(dir);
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
  Prepared stems = prepare(with_tracks(false, false), true, true);
  EXPECT_TRUE(stems.plan_seeded);
  EXPECT_EQ(stems.files_told, 1);
  ASSERT_FALSE(stems.event_kinds.empty());
  EXPECT_EQ(stems.event_kinds.front(), "arrange");

  for (const Session& arranged : {with_tracks(true, false), with_tracks(false, true), Session{}}) {
    Prepared other = prepare(arranged, true, false);
    EXPECT_TRUE(other.plan_seeded);
    EXPECT_TRUE(other.event_kinds.empty());
    EXPECT_FALSE(other.arranging);
  }
}

// The browsers read the project's files as it opened: the example plan
// written after that tells them so, and a project that had its example
// already (a plans folder, even an empty one) tells nothing.
TEST(PrepareOpenProject, TheExamplePlanWrittenTellsTheBrowsers) {
  Prepared seeded = prepare(with_tracks(true, false), true, false);
  EXPECT_TRUE(seeded.plan_seeded);
  EXPECT_EQ(seeded.files_told, 1);
  Prepared had = prepare(with_tracks(true, false), true, false, false, /*with_plans=*/true);
  EXPECT_FALSE(had.plan_seeded);
  EXPECT_EQ(had.files_told, 0);
}

TEST(PrepareOpenProject, AnArrangedProjectWithoutATagGraphGetsOneBuild) {
  Prepared without = prepare(with_tracks(true, false), false, true);
  EXPECT_EQ(without.event_kinds, std::vector<std::string>{"tags"});
  EXPECT_FALSE(without.arranging);
}

TEST(PrepareOpenProject, WhatInterruptedPrintsLeftIsSweptAndFinishedPrintsStay) {
  Prepared opened = prepare(with_tracks(true, false), true, false);
  EXPECT_EQ(opened.printed_files, (std::vector<std::string>{"derived/pad/bass.print-001.wav"}));
}

TEST(PrepareOpenProject, AJobAlreadyArrangingIsNotStartedTwice) {
  Prepared busy = prepare(with_tracks(false, false), true, false, /*already_arranging=*/true);
  EXPECT_TRUE(busy.event_kinds.empty());
  EXPECT_TRUE(busy.arranging);
}

}  // namespace
}  // namespace sorvani::modules
