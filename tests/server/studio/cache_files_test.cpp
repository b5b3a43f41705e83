// Every cache the studio writes (decoded examples, the reference's curves
// and measurements, waveform peaks, match and plan folders), found with a
// link or a FIFO under its name: the cache is written beside and renamed
// into place, so the file the link points to stays as it was, the FIFO is
// never written through or waited on, and the cache is the studio's own
// file (or folder) afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/session.h"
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
using testing::Reply;
using testing::Studio;
namespace stdfs = std::filesystem;

stdfs::path noise(const stdfs::path& file, const char* seconds) {
  EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth",
                                     seconds, "pinknoise", "vol", "0.3"}));
  return file;
}

// A track of noise and a reference of noise, at 48 kHz.
Session cached_session(const stdfs::path& files) {
  Session session;
  session.name = "caches";
  session.sample_rate = 48000;
  session.tempo = 120.0;
  Track track;
  track.id = "keys";
  track.name = "Keys";
  track.file = noise(files / "keys.wav", "3").string();
  track.frames = 3 * 48000;
  track.channels = 2;
  track.bus = "music";
  session.tracks.push_back(track);
  session.buses.push_back(Bus{"music", "Music", "#336699", Strip{}});
  return session;
}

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
     [](Studio& s, const stdfs::path& files) { return upload_example(s, noise(files / "kick.wav", "1")); }},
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
     [](Studio& s, const stdfs::path& files) { (void)upload_example(s, noise(files / "kick.wav", "1")); },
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
  Session session = cached_session(files.path());
  studio.open_directly("demo", session);
  ASSERT_EQ(post_json(studio, "/api/app/reference",
                      R"({"file":")" + noise(files / "reference.wav", "2").string() + R"(","offset_seconds":0})")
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

}  // namespace
}  // namespace sorvani::server
