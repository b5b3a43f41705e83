// The writers of program files share one lock: while something holds it,
// none of them writes, and each goes on once it is let go.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/fs/program_files.h"
#include "base/json/value.h"
#include "records/session.h"
#include "studio/seed/seed.h"
#include "studio_harness.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::server {
namespace {

using testing::call;
using testing::json_headers;
using testing::Studio;
using testing::StudioOptions;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramFiles, EveryWriterWaitsForTheOneLock) {
  StudioOptions options;
  options.kernel_routes = true;
  options.project = sorvani::testing::sample_project("demo");
  Studio studio(std::move(options));
  const stdfs::path project = studio.projects() / "demo";
  sorvani::testing::TempFolder workspace;
  stdfs::create_directories(workspace / "keltra");
  stdfs::create_directories(workspace / "dornet");

  struct Writer {
    const char* name;
    std::function<void()> write;
    stdfs::path file;
  };
  const Writer writers[] = {
      {"the kernel's save",
       [&] {
         call(studio.port(), "POST", "/api/file", json_headers(),
              R"({"path":"keltra/saved.klx","source":"floor 1\n"})");
       },
       studio.home() / "keltra" / "saved.klx"},
      {"the project file route",
       [&] {
         call(studio.port(), "PUT", "/api/app/file", json_headers(),
              R"({"path":"keltra/edited.klx","source":"floor 1\n"})");
       },
       project / "keltra" / "edited.klx"},
      {"the seeding of the examples", [&] { seed::seed_example_programs(workspace.path()); },
       workspace / "keltra" / "reese.klx"},
  };
  // The lock's own hook says when a writer waits behind it: the file is
  // looked for while that writer is known to be stuck, however slow the
  // machine. A writer that never takes the lock is never stuck, and writes.
  std::mutex told_mutex;
  std::condition_variable told_changed;
  int waiting = 0;
  fs::on_program_files_wait([&] {
    std::lock_guard lock(told_mutex);
    ++waiting;
    told_changed.notify_all();
  });
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    auto held = fs::lock_program_files();
    const int before = [&] {
      std::lock_guard lock(told_mutex);
      return waiting;
    }();
    std::thread writing(writer.write);
    bool stuck = false;
    {
      std::unique_lock lock(told_mutex);
      // Only a hung writer meets this limit.
      stuck = told_changed.wait_for(lock, 30s, [&] { return waiting > before; });
    }
    EXPECT_TRUE(stuck) << "the writer never waited for the lock";
    EXPECT_FALSE(stdfs::exists(writer.file)) << "written while another writer held the lock";
    held.unlock();
    writing.join();
    EXPECT_TRUE(stdfs::exists(writer.file));
  }
  fs::on_program_files_wait({});
}

// A link under the program folders may lead to a document the studio
// keeps elsewhere in the home: the kernel's save sends it through that
// document's store, the open session's included, so text that does not
// read as it is refused and text that does lands in memory as on disk.
TEST(ProgramFiles, AProgramLinkedToAStudioDocumentIsWrittenByItsStore) {
  StudioOptions options;
  options.kernel_routes = true;
  options.project = sorvani::testing::sample_project("demo");
  Studio studio(std::move(options));
  const stdfs::path home = studio.home();
  sorvani::testing::write_text(home / "sets" / "live" / "set.json",
                               R"({"name":"live","sample_rate":44100,"tracks":[]})");
  stdfs::create_directories(home / "keltra");
  stdfs::create_symlink("../projects/demo/session.json", home / "keltra" / "session.klx");
  stdfs::create_symlink("../sets/live/set.json", home / "keltra" / "set.klx");
  const std::string session_before = sorvani::testing::read_text(home / "projects/demo/session.json");
  const std::string set_before = sorvani::testing::read_text(home / "sets/live/set.json");
  const auto save = [&](const char* path, const std::string& source) {
    json::Value::Object body;
    body.emplace("path", json::Value(path));
    body.emplace("source", json::Value(source));
    return call(studio.port(), "POST", "/api/file", json_headers(),
                json::write_value_compact(json::Value(std::move(body))));
  };

  for (const char* path : {"keltra/session.klx", "keltra/set.klx"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(save(path, "not json").status, 422);
    EXPECT_EQ(sorvani::testing::read_text(home / "projects/demo/session.json"), session_before);
    EXPECT_EQ(sorvani::testing::read_text(home / "sets/live/set.json"), set_before);
    EXPECT_TRUE(stdfs::is_symlink(home / path)) << "the link was replaced by a file";
  }

  Session renamed = *sorvani::testing::sample_session("renamed");
  const testing::Reply saved = save("keltra/session.klx", write_json_pretty(renamed));
  EXPECT_EQ(saved.status, 200) << saved.body;
  ASSERT_TRUE(studio.open_session());
  EXPECT_EQ(studio.open_session()->name, "renamed") << "the open session is the one on disk";
}

}  // namespace
}  // namespace sorvani::server
