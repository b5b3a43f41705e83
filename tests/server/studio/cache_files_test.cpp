// Every cache the studio writes (decoded examples, the reference's curves
// and measurements, waveform peaks, match and plan folders), found with a
// link or a FIFO under its name: the cache is written beside and renamed
// into place, so the file the link points to stays as it was, the FIFO is
// never written through or waited on, and the cache is the studio's own
// file (or folder) afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "records/session.h"
#include "noise_files.h"
#include "studio_harness.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::server {
namespace {

using sorvani::testing::read_text;
using sorvani::testing::TempFolder;
using sorvani::testing::write_text;
using testing::call;
using testing::json_headers;
using testing::noise_file;
using testing::noise_session;
using testing::Reply;
using testing::Studio;
namespace stdfs = std::filesystem;

Reply upload_example(Studio& studio, const stdfs::path& audio) {
  return call(studio.port(), "POST", "/api/app/examples?name=kick.wav",
              sorvani::testing::bearer() + "Content-Type: application/octet-stream\r\n",
              read_text(audio));
}

Reply post_json(Studio& studio, const char* target, const std::string& body) {
  return call(studio.port(), "POST", target, json_headers(), body);
}

struct CacheCase {
  const char* what;
  const char* path;  // in the project
  bool folder;       // a folder replaced whole
  // Makes what the write needs, before anything is planted.
  std::function<void(Studio&, const stdfs::path& files)> prepare;
  // Asks the studio for what writes the cache; its reply.
  std::function<Reply(Studio&, const stdfs::path& files)> write;
};

const CacheCase kCaches[] = {
    {"decoded example", "examples/.decoded/kick.wav", false, nullptr,
     [](Studio& s, const stdfs::path& files) { return upload_example(s, noise_file(files / "kick.wav", "1")); }},
    {"reference curves", ".cache/reference-frames.json", false, nullptr,
     [](Studio& s, const stdfs::path&) {
       return call(s.port(), "GET", "/api/app/reference/frames", sorvani::testing::bearer());
     }},
    {"reference measurements", ".cache/reference-measurements.json", false, nullptr,
     [](Studio& s, const stdfs::path&) {
       return call(s.port(), "GET", "/api/app/reference", sorvani::testing::bearer());
     }},
    {"waveform peaks", ".cache/peaks/reference.json", false, nullptr,
     [](Studio& s, const stdfs::path&) {
       return call(s.port(), "GET", "/api/app/peaks?reference=true", sorvani::testing::bearer());
     }},
    {"match folder", "bounces/plans/match-kick", true,
     [](Studio& s, const stdfs::path& files) { (void)upload_example(s, noise_file(files / "kick.wav", "1")); },
     [](Studio& s, const stdfs::path&) {
       return post_json(s, "/api/app/match",
                        R"({"example":"kick","target":"track:keys","from":0,"to":1,"start":0,"end":1})");
     }},
    {"plan folder", "bounces/plans/quick", true, nullptr,
     [](Studio& s, const stdfs::path&) {
       return post_json(s, "/api/app/plan/render", R"({"source":"plan quick\nrange 0 to 0.5\npass a\n"})");
     }},
};

// What stands under the cache's name before the write.
enum class Planted { link, fifo };

void run_case(const CacheCase& c, Planted planted) {
  TempFolder files, outside;
  Studio studio;
  Session session = noise_session(files.path(), "caches", 3);
  studio.open_directly("demo", session);
  ASSERT_EQ(post_json(studio, "/api/app/reference",
                      R"({"file":")" + noise_file(files / "reference.wav", "2").string() + R"(","offset_seconds":0})")
                .status,
            200);
  if (c.prepare) c.prepare(studio, files.path());
  const stdfs::path cache = studio.projects() / "demo" / c.path;
  stdfs::remove_all(cache);
  stdfs::create_directories(cache.parent_path());

  const stdfs::path kept = outside / (c.folder ? "folder/inside.txt" : "file.txt");
  write_text(kept, "the producer's");
  std::optional<sorvani::testing::Fifo> fifo;
  if (planted == Planted::link) {
    stdfs::create_symlink(c.folder ? kept.parent_path() : kept, cache);
  } else {
    fifo.emplace(cache, std::chrono::seconds(5), sorvani::testing::FifoSide::writer);
  }

  const Reply reply = c.write(studio, files.path());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(read_text(kept), "the producer's") << "written through the link";
  EXPECT_EQ(std::distance(stdfs::directory_iterator(kept.parent_path()), stdfs::directory_iterator()), 1);
  if (fifo) EXPECT_FALSE(fifo->had_to_release()) << "the write waited on the FIFO";
  const stdfs::file_status status = stdfs::symlink_status(cache);
  EXPECT_EQ(status.type(), c.folder ? stdfs::file_type::directory : stdfs::file_type::regular);
}

TEST(CacheFiles, ALinkUnderACachesNameIsReplacedNotWrittenThrough) {
  for (const CacheCase& c : kCaches) {
    SCOPED_TRACE(c.what);
    run_case(c, Planted::link);
  }
}

TEST(CacheFiles, AFifoUnderACachesNameIsReplacedNotWaitedOn) {
  for (const CacheCase& c : kCaches) {
    SCOPED_TRACE(c.what);
    run_case(c, Planted::fifo);
  }
}

// Every file of an outside folder, with its content: what a link to it
// lets the studio touch.
std::map<std::string, std::string> files_in(const stdfs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      found[entry.path().lexically_relative(folder).string()] = read_text(entry.path());
    }
  }
  return found;
}

// Whether `folder` is (or, within a generous while, comes to be) a real
// folder: a writer working beside the one the test waits on (the
// reference's warm-up, the work of a project opening) may be between taking
// the link away and making the folder when the test looks.
bool comes_to_be_a_folder(const stdfs::path& folder) {
  for (int i = 0; i < 3000; ++i) {
    if (stdfs::symlink_status(folder).type() == stdfs::file_type::directory) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct OwnFolderCase {
  const char* what;
  // The folder, below the project, or below the home for a set's.
  const char* path;
  bool in_home;
  std::function<void(Studio&, const stdfs::path& files)> prepare;
  // What writes into the folder; its reply. What sweeps it follows.
  std::function<Reply(Studio&, const stdfs::path& files)> write;
  std::function<Reply(Studio&)> sweep;
};

Reply reopen_project(Studio& s) { return post_json(s, "/api/app/projects/open", R"({"name":"demo"})"); }

const OwnFolderCase kOwnFolders[] = {
    {"the project's cache", ".cache", false, nullptr,
     [](Studio& s, const stdfs::path&) {
       return call(s.port(), "GET", "/api/app/reference/frames", sorvani::testing::bearer());
     },
     reopen_project},
    {"the peaks cache", ".cache/peaks", false, nullptr,
     [](Studio& s, const stdfs::path&) {
       return call(s.port(), "GET", "/api/app/peaks?reference=true", sorvani::testing::bearer());
     },
     reopen_project},
    {"the plans' renders", "bounces/plans", false, nullptr,
     [](Studio& s, const stdfs::path&) {
       return post_json(s, "/api/app/plan/render", R"({"source":"plan quick\nrange 0 to 0.5\npass a\n"})");
     },
     reopen_project},
    {"the decoded examples", "examples/.decoded", false,
     [](Studio& s, const stdfs::path&) { stdfs::create_directories(s.projects() / "demo" / "examples"); },
     [](Studio& s, const stdfs::path& files) { return upload_example(s, noise_file(files / "kick.wav", "1")); },
     reopen_project},
    {"a set's track cache", "sets/demo/.cache/audio", true,
     [](Studio& s, const stdfs::path&) { ASSERT_EQ(post_json(s, "/api/app/sets", R"({"name":"demo"})").status, 200); },
     [](Studio& s, const stdfs::path& files) {
       return post_json(s, "/api/app/set/tracks", R"({"path":")" + noise_file(files / "deck.wav", "1").string() + R"("})");
     },
     [](Studio& s) { return post_json(s, "/api/app/set/open", R"({"name":"demo"})"); }},
};

// One of the studio's own folders found as a link to a folder outside (a
// restore, a sync client): the studio replaces the link by a folder of its
// own and writes there; the outside folder, with a file of the producer's
// and files of the studio's own naming that a sweep would remove, is as it
// was after the write and after the sweep of the project or set.
TEST(CacheFiles, ALinkUnderOneOfTheStudiosOwnFoldersIsReplacedAndNothingOutsideIsTouched) {
  for (const OwnFolderCase& c : kOwnFolders) {
    SCOPED_TRACE(c.what);
    TempFolder files, outside;
    // The sweep of leftovers runs when a project opens.
    StudioOptions options;
    options.project_open_work = true;
    Studio studio(std::move(options));
    studio.open_directly("demo", noise_session(files.path(), "caches", 3));
    ASSERT_EQ(post_json(studio, "/api/app/reference",
                        R"({"file":")" + noise_file(files / "reference.wav", "2").string() + R"(","offset_seconds":0})")
                  .status,
              200);
    if (c.prepare) c.prepare(studio, files.path());
    const stdfs::path folder = (c.in_home ? studio.home() : studio.projects() / "demo") / c.path;
    stdfs::remove_all(folder);
    stdfs::create_directories(folder.parent_path());
    write_text(outside / "mine.txt", "the producer's");
    write_text(outside / ".mine.json.tmp-999999999-0-0123abcd", "a leftover's name");
    write_text(outside / ".decoded.tmp-999999999-5-0123abcd", "x");
    write_text(outside / ".quick.rendering-999999999-abc123/pass-1.wav", "x");
    write_text(outside / "peaks/.reference.json.tmp-999999999-1-0123abcd", "x");
    write_text(outside / "audio/.decoded.tmp-999999999-2-0123abcd", "x");
    write_text(outside / "audio/0123.f32", "not a track of this set");
    const auto before = files_in(outside.path());
    stdfs::create_directory_symlink(outside.path(), folder);

    const Reply written = c.write(studio, files.path());
    EXPECT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(files_in(outside.path()), before) << "written through the link";
    EXPECT_TRUE(comes_to_be_a_folder(folder)) << "still no folder of the studio's after the write";
    const Reply swept = c.sweep(studio);
    EXPECT_EQ(swept.status, 200) << swept.body;
    // Planted again for the sweep alone.
    stdfs::remove_all(folder);
    stdfs::create_directory_symlink(outside.path(), folder);
    EXPECT_EQ(c.sweep(studio).status, 200);
    EXPECT_TRUE(comes_to_be_a_folder(folder)) << "still no folder of the studio's after the sweep";
    EXPECT_EQ(files_in(outside.path()), before) << "removed through the link";
  }
}

}  // namespace
}  // namespace sorvani::server
