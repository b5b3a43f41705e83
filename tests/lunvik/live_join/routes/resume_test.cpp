// Following the master again at start-up, from what the last set's live
// folder holds. The master (127.0.0.1:9) is not there: the session is made
// all the same, and its watcher retries.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_session/live_session_state.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::live_join {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A complete link to the master. The cases below that expect no session take something away from
// it or from the path that leads to it.
constexpr const char* kResumeGuestFile =
    R"({"master": "127.0.0.1:9", "master_set": "dusk", "token": "tok", "me": "ana"})";
// The pieces join into one JSON text with two entries, which is where the expected count of 2
// comes from.
constexpr const char* kResumeRecord =
    R"({"set": "dusk-from-127-0-0-1-9", "entries": [{"seq": 1, "by": "master", "at_ms": 5,)"
    R"( "act": {"kind": "mix", "text": "tempo 120"}}, {"seq": 2, "by": "master", "at_ms": 6,)"
    R"( "act": {"kind": "stop", "at_ms": 6}}]})";

// Makes the missing parent folders, then replaces the file. The temporary stream closes at the end
// of its statement, so a studio started afterwards reads the whole text; binary mode keeps line
// breaks as given.
void resume_write(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct ResumeCase {
  const char* what;
  const char* last;          // the last-set file
  const char* guest;         // guest.json; null: none
  const char* record;        // record.json; null: none
  int entries;               // -1: no session
  const char* me = "ana";    // the session's player name
};

// Each case writes a home folder as an earlier run would have left it, starts a studio on it, and
// looks at the session that appears by itself.
TEST(ResumeLiveSession, FollowsTheMasterAgainOnlyFromAGuestsLiveFolder) {
  const ResumeCase cases[] = {
      {"a guest's copy, the name followed by a line break", "dusk-from-127-0-0-1-9\n", kResumeGuestFile,
       kResumeRecord, 2},
      {"no record.json: the whole record is asked again", "dusk-from-127-0-0-1-9", kResumeGuestFile,
       nullptr, 0},
      {"a record.json that does not read", "dusk-from-127-0-0-1-9", kResumeGuestFile, "{", 0},
      {"a hosted set has no guest.json", "dusk-from-127-0-0-1-9", nullptr, kResumeRecord, -1},
      {"a guest.json without its token", "dusk-from-127-0-0-1-9",
       R"({"master": "127.0.0.1:9", "master_set": "dusk", "me": "ana"})", nullptr, -1},
      {"a last-set file that leads out of the sets folder", "../dusk-from-127-0-0-1-9",
       kResumeGuestFile, nullptr, -1},
      // Names an older studio let in follow as the default name.
      {"a guest.json whose name a bidirectional control reverses", "dusk-from-127-0-0-1-9",
       R"({"master": "127.0.0.1:9", "master_set": "dusk", "token": "tok", "me": "\u202eana"})", kResumeRecord, 2,
       "guest"},
      {"a guest.json whose name runs over two lines", "dusk-from-127-0-0-1-9",
       R"({"master": "127.0.0.1:9", "master_set": "dusk", "token": "tok", "me": "ana\u2028bo"})", kResumeRecord, 2,
       "guest"},
  };
  for (const ResumeCase& c : cases) {
    sorvani::testing::TempFolder home;
    const stdfs::path copy = home / "sets" / "dusk-from-127-0-0-1-9";
    // These files must all be written before the studio is constructed, because it is the start-up
    // that reads them.
    resume_write(home / "sets" / ".last", c.last);
    resume_write(copy / "set.json", R"({"name": "dusk-from-127-0-0-1-9", "sample_rate": 48000, "tracks": []})");
    // Where "../" would lead.
    resume_write(home / "dusk-from-127-0-0-1-9" / "live" / "guest.json", kResumeGuestFile);
    // A null pointer means the file is not written at all, which differs from the case where
    // record.json exists but holds "{".
    if (c.guest) resume_write(copy / "live" / "guest.json", c.guest);
    if (c.record) resume_write(copy / "live" / "record.json", c.record);
    sorvani::testing::TestStudioOptions options;
    options.home = home.path();
    // Lets the studio resume by itself at start-up. LevelAtStart below leaves this unset and calls
    // resume_live_session directly.
    options.start_work = true;
    sorvani::testing::TestStudio studio(std::move(options));
    // Gives -1 when there is no session, which keeps "none" apart from a session with an empty
    // record (0). The expectations inside run on each call that finds a session, including those
    // made while waiting.
    auto session_entries = [&]() -> int {
      auto held = live_session::live_state(studio.state()).live.read_blocking();
      if (!*held) return -1;
      EXPECT_TRUE((*held)->is_guest) << c.what;
      EXPECT_EQ((*held)->master.value_or(""), "127.0.0.1:9") << c.what;
      EXPECT_EQ((*held)->token.value_or(""), "tok") << c.what;
      EXPECT_EQ((*held)->me, c.me) << c.what;
      EXPECT_NE((*held)->generation, 0u) << c.what << ": stored with a generation of its own";
      return static_cast<int>((*held)->record.entries.size());
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    // Ends as soon as a session appears; the 60 seconds matter only when none does. Cases that
    // expect no session skip the loop.
    while (c.entries >= 0 && session_entries() < 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    // An absence cannot be waited for, so a session made by mistake gets half a second to show
    // itself.
    if (c.entries < 0) std::this_thread::sleep_for(500ms);
    EXPECT_EQ(session_entries(), c.entries) << c.what;
    if (c.entries < 0) continue;
    // Resumed as after a join: the record watcher and the clock sync run
    // for the session.
    auto session_tasks = [&]() -> std::size_t {
      auto held = live_session::live_state(studio.state()).live.read_blocking();
      return *held ? (*held)->tasks.size() : 0;
    };
    const auto started_by = std::chrono::steady_clock::now() + 60s;
    // The session can be visible before its tasks are, so they are waited for separately. The loop
    // stops at two or more, and the exact comparison after it also catches one too many.
    while (session_tasks() < 2 && std::chrono::steady_clock::now() < started_by) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(session_tasks(), 2u) << c.what;
  }
}

// A case file holds set.mix on one line. The line's own ending is dropped first, then each written
// \n becomes a real line break: `a\nb` turns into two lines, the second without a break at its
// end.
std::string resume_test_unescaped(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
  return text;
}

std::string resume_test_escaped(std::string text) {
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "\\n");
  return text + "\n";
}

// The case's files in the last set's folder, the one written first ten
// seconds before the other; then what the start-up leaves of set.mix.
SORVANI_TEXT_CASES(LevelAtStart, "tests/lunvik/live_join/routes/cases/level_at_start",
                   [](const sorvani::testing::TextCase& c) {
  sorvani::testing::TempFolder home;
  const stdfs::path set = home / "sets" / "dusk";
  resume_write(home / "sets" / ".last", "dusk");
  resume_write(set / "set.json", R"({"name": "dusk", "sample_rate": 44100, "tracks": []})");
  resume_write(set / "set.mix", resume_test_unescaped(c.text("set.mix")));
  resume_write(set / "live" / "record.json", c.text("record.json"));
  // Optional: without it the folder is that of a set with no link to a master.
  if (const std::string* guest = c.find("guest.json")) resume_write(set / "live" / "guest.json", *guest);
  // Any other text than "set.mix" in this section makes record.json the older file.
  const bool mix_first = c.lines("written first").front() == "set.mix";
  const stdfs::path first = mix_first ? set / "set.mix" : set / "live" / "record.json";
  // The file time is moved back instead of sleeping between the writes. This has to follow both
  // writes, since writing a file sets its time anew.
  stdfs::last_write_time(first, stdfs::last_write_time(first) - 10s);

  sorvani::testing::TestStudioOptions options;
  options.home = home.path();
  sorvani::testing::TestStudio studio(std::move(options));
  // Run to its end here, so set.mix can be read straight afterwards without polling. The lambda
  // holds its own copy of the shared state.
  auto resumed = studio.run([state = studio.shared_state()] { return resume_live_session(state); });
  EXPECT_TRUE(resumed);
  std::ifstream in(set / "set.mix", std::ios::binary);
  return sorvani::testing::Outputs{
      {"set.mix after", resume_test_escaped(std::string(std::istreambuf_iterator<char>(in), {}))}};
});

}  // namespace
}  // namespace sorvani::live_join
