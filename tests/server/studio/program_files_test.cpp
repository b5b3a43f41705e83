// The writers of program files share one lock: while something holds it,
// none of them writes, and each goes on once it is let go.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/fs/program_files.h"
#include "studio/seed/seed.h"
#include "studio_harness.h"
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
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    auto held = fs::lock_program_files();
    std::thread writing(writer.write);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(stdfs::exists(writer.file)) << "written while another writer held the lock";
    held.unlock();
    writing.join();
    EXPECT_TRUE(stdfs::exists(writer.file));
  }
}

}  // namespace
}  // namespace sorvani::server
