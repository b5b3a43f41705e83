// The live session's own rules: the folder of a guest's copy, the program
// files a hosted set shares, the guest's link, what dropping a session
// does to its tasks, and the live files on disk (case files hold their
// exact bytes).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "base/fs/fs.h"
#include "lunvik/live/codes.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"
#include "lunvik/live_session/live_session.h"
#include "records/live_session.h"
#include "records/live_set.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::live_session {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::Outputs;
using sorvani::testing::TempFolder;
using sorvani::testing::TextCase;

// These tests drive the live session code directly and compare its results with case files or with
// values written in the test. Sessions are built in memory, by hand or from a case's sections, and
// either passed straight to the function under test or put in a LiveState through store_session
// while its write guard is held. Files go under a TempFolder of the test's own, written and read
// back as raw bytes, so the tests share nothing on disk. Tasks that wait for an hour and count
// their own interruption make the dropping of a session visible.
SORVANI_TEXT_CASES(GuestFolderNames, "tests/lunvik/live_session/cases/folder_name",
                   [](const TextCase& c) {
                     std::string folders;
                     for (const std::string& line : c.lines("inputs")) {
                       // The split is at the first bar, so a|b|c gives a and b|c. A line with no
                       // bar is passed whole as both arguments, because npos + 1 wraps to 0.
                       const std::size_t bar = line.find('|');
                       folders += guest_set_folder_name(line.substr(0, bar), line.substr(bar + 1));
                       folders += "\n";
                     }
                     return Outputs{{"folders", folders}};
                   });

// Replaces a file already there and makes missing parent folders, so tests can name nested paths.
// Binary mode keeps bytes such as ff fe as given, and the temporary stream closes within the
// statement, so the text is written out before the next call reads it.
void write_session_file(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A failed read comes back as its message in angle brackets, so it shows up as a difference in the
// compared text instead of ending the test.
std::string read_session_file(const stdfs::path& path) {
  Result<std::string> text = fs::read_file(path);
  return text ? *text : "<" + text.error().message + ">";
}

std::vector<std::string> program_names(const stdfs::path& folder) {
  std::vector<std::string> names;
  // The order of set_program_files is kept, so comparing the names checks the sorting as well.
  for (const ProgramFile& program : set_program_files(folder)) names.push_back(program.name);
  return names;
}

TEST(SetProgramFiles, ListsKeltraProgramsOutsideTheLiveTrackAndBounceFolders) {
  TempFolder set;
  write_session_file(set / "programs/lead.klx", "stage a := lp(1)\n");
  write_session_file(set / "b.klx", "b");
  write_session_file(set / "a/c.klx", "c");
  write_session_file(set / ".klx", "only the extension");
  write_session_file(set / "live/old.klx", "old");
  write_session_file(set / "tracks/t.klx", "t");
  write_session_file(set / "bounces/r.klx", "r");
  write_session_file(set / "notes.KLX", "upper case");
  write_session_file(set / "set.mix", "");
  write_session_file(set / "deep/live/skipped.klx", "a live folder at any depth");
  // The names come sorted by their bytes, not in the order written above: the dot of .klx comes
  // before the letters.
  EXPECT_EQ(program_names(set.path()),
            (std::vector<std::string>{".klx", "a/c.klx", "b.klx", "programs/lead.klx"}));
  const std::vector<ProgramFile> programs = set_program_files(set.path());
  // programs/lead.klx sorts last, so back() is the file whose text is known here.
  EXPECT_EQ(programs.back().text, "stage a := lp(1)\n");
}

TEST(SetProgramFiles, FollowsLinksOnceAndSkipsWhatDoesNotRead) {
  TempFolder set;
  TempFolder elsewhere;
  write_session_file(elsewhere / "shared.klx", "shared");
  // The file is reported under the link's name, linked/shared.klx, not under the folder the link
  // leads to.
  stdfs::create_directory_symlink(elsewhere.path(), set / "linked");
  // A link back to the set itself must not walk for ever.
  stdfs::create_directory_symlink(set.path(), set / "loop");
  // These two bytes are not valid UTF-8, so the file has the right extension but does not read as
  // text.
  write_session_file(set / "binary.klx", std::string("\xff\xfe", 2));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a walk
  // that opened it like a plain file would hang the test.
  ASSERT_EQ(::mkfifo((set / "fifo.klx").c_str(), 0600), 0);
  EXPECT_EQ(program_names(set.path()), (std::vector<std::string>{"linked/shared.klx"}));
}

TEST(GuestLink, NeedsBothTheMasterAndTheToken) {
  LiveSession session;
  EXPECT_FALSE(guest_link(session));
  session.master = "127.0.0.1:7790";
  EXPECT_FALSE(guest_link(session));
  session.token = "abc";
  // ASSERT, not EXPECT: the lines below dereference the link.
  ASSERT_TRUE(guest_link(session));
  EXPECT_EQ(guest_link(session)->master, "127.0.0.1:7790");
  EXPECT_EQ(guest_link(session)->token, "abc");
}

// A task that counts how often it was stopped before its end.
async::TaskHandle waiting_task(async::Runtime& runtime, std::shared_ptr<std::atomic<int>> aborted) {
  return async::spawn_task(runtime.executor(), [aborted]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // An hour is far longer than the test runs, so in practice the wait ends only by being
    // stopped.
    timer.expires_after(std::chrono::hours(1));
    try {
      co_await timer.async_wait(boost::asio::use_awaitable);
    } catch (...) {
      // Stopping the task surfaces as an exception from co_await. It is counted, then thrown on so
      // that the coroutine still ends as a stopped one.
      ++*aborted;
      throw;
    }
  });
}

bool wait_for_count(const std::atomic<int>& count, int expected) {
  // Waits up to 500 times 10 ms, about five seconds. The test is for equality, so a count that has
  // gone past the expected one fails too.
  for (int i = 0; i < 500 && count.load() != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return count.load() == expected;
}

TEST(LiveSessionDrop, AbortsTheServerAndEveryTaskButNotAMovedSession) {
  async::Runtime runtime(async::RuntimeOptions{1, 1});
  auto aborted = std::make_shared<std::atomic<int>>(0);
  // Declared after the runtime and therefore destroyed before it, so the tasks are let go while
  // their runtime still exists.
  std::optional<LiveSession> slot;
  {
    LiveSession session;
    session.server = OwnedTask(waiting_task(runtime, aborted));
    session.tasks.emplace_back(waiting_task(runtime, aborted));
    session.tasks.emplace_back(waiting_task(runtime, aborted));
    // The moved-from session dies at the end of this block. A move that left it owning the tasks
    // would abort them there.
    slot.emplace(std::move(session));
  }
  // Moving the session into the slot stopped nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(aborted->load(), 0);
  // Storing another session drops the first one's tasks.
  slot = LiveSession();
  // Three is the server plus the two tasks. The slot already holds a value, so this is a move
  // assignment, and the assignment itself has to abort what it replaces.
  EXPECT_TRUE(wait_for_count(*aborted, 3));
}

TEST(LiveSessionStore, EverySessionStoredGetsAGenerationOfItsOwn) {
  LiveState state;
  std::vector<std::uint64_t> generations;
  for (int i = 0; i < 3; ++i) {
    // The guard lives for one turn of the loop, so it is released before the next turn asks for it
    // again.
    LiveWriteGuard held = state.live.write_blocking();
    store_session(state, held, LiveSession());
    generations.push_back((*held)->generation);
  }
  // Numbers start at 1 and keep rising although each session replaces the one before, which lets a
  // generation tell two stored sessions apart.
  EXPECT_EQ(generations, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(LiveSessionStore, NoSessionOrAGuestsAuthenticatesNobody) {
  async::Runtime runtime(async::RuntimeOptions{1, 1});
  LiveState state;
  http::Headers headers;
  headers.add("Authorization", "Bearer t");
  auto sender = [&] {
    // The outer value() unwraps the result of block_on; what remains is the optional name of the
    // friend.
    return runtime.block_on([&] { return authenticate_peer(state, headers); }).value();
  };
  EXPECT_FALSE(sender());
  LiveSession session;
  // The friend is stored with the SHA-256 of the token in hex, while the header above carries the
  // plain token t.
  session.peers.push_back(Peer{"ana", live::sha256_hex("t"), live::sha256_hex("t"), true, false});
  {
    // The guard must be gone before sender() runs, since authenticate_peer needs the same state.
    LiveWriteGuard held = state.live.write_blocking();
    store_session(state, held, std::move(session));
  }
  // Shows that the header and the friend do match, so the refusal below can only come from
  // is_guest.
  EXPECT_EQ(sender().value_or(""), "ana");
  { state.live.write_blocking()->value().is_guest = true; }
  EXPECT_FALSE(sender());
}

// ---- the live files

LiveSession session_of_case(const TextCase& c) {
  LiveSession session;
  json::ReadResult<Record> record = read_json_text<Record>(c.text("record"));
  // EXPECT, because ASSERT cannot be used in a function that returns a value. A record that does
  // not read fails the test and leaves the default one in place.
  EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error().text());
  if (record.ok()) session.record = std::move(record).value();
  session.set = "dusk";
  // The section's presence alone makes the session a guest's; its text is read later, by the test.
  session.is_guest = c.find("guest") != nullptr;
  if (const std::string* peers = c.find("peers")) {
    json::ReadResult<std::vector<Peer>> read = read_json_text<std::vector<Peer>>(*peers);
    EXPECT_TRUE(read.ok());
    if (read.ok()) session.peers = std::move(read).value();
  }
  return session;
}

// Each case: the session's record (and friends, or a guest's link) in any
// JSON form; the files as save_live_files and save_guest_file write them.
SORVANI_TEXT_CASES(LiveFileForms, "tests/lunvik/live_session/cases/live_files", [](const TextCase& c) {
  TempFolder home;
  LiveFiles files;
  LiveSession session = session_of_case(c);
  const stdfs::path folder = live_folder(home.path(), "dusk");
  // Written before the save, so the output shows whether peers.json was replaced or left as it
  // was.
  write_session_file(folder / "peers.json", "an old file a guest leaves alone");
  Outputs out;
  EXPECT_TRUE(save_live_files(files, home.path(), session).ok());
  // The newline is added here, after the file's own bytes, and is no part of what was saved.
  out.push_back({"record.json", read_session_file(folder / "record.json") + "\n"});
  out.push_back({"peers.json", read_session_file(folder / "peers.json") + "\n"});
  if (const std::string* guest = c.find("guest")) {
    json::ReadResult<GuestFile> link = read_json_text<GuestFile>(*guest);
    EXPECT_TRUE(link.ok());
    if (link.ok()) {
      EXPECT_TRUE(save_guest_file(files, home.path(), "dusk", link.value()).ok());
    }
    out.push_back({"guest.json", read_session_file(folder / "guest.json") + "\n"});
  }
  return out;
});

mode_t file_mode(const stdfs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type bits: 0100600 becomes 0600. After a failed stat the zeroed struct
  // gives 0.
  return info.st_mode & 0777;
}

TEST(LiveFiles, CredentialsAreTheUsersAloneAndTheRecordReadsBack) {
  TempFolder home;
  LiveFiles files;
  LiveSession session;
  session.set = "dusk";
  session.record.set = "dusk";
  session.record.entries.push_back(Entry{1, "master", 5, ActMix{"tempo 120\n", 3.0}});
  session.peers.push_back(Peer{"ana", std::string(64, 'a'), std::nullopt, false, false});
  ASSERT_TRUE(save_live_files(files, home.path(), session).ok());
  ASSERT_TRUE(save_guest_file(files, home.path(), "dusk", GuestFile{"m", "s", "t", "me"}).ok());
  const stdfs::path folder = live_folder(home.path(), "dusk");
  EXPECT_EQ(file_mode(folder / "peers.json"), 0600u);
  EXPECT_EQ(file_mode(folder / "guest.json"), 0600u);
  // Read back through the module's own readers, so writer and reader are checked against each
  // other.
  Result<RecordFile> record = read_record_file(files, home.path(), "dusk");
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->entries.size(), 1u);
  EXPECT_EQ(read_peers_file(files, home.path(), "dusk").size(), 1u);
  EXPECT_EQ(read_guest_file(files, home.path(), "dusk")->token, "t");
}

TEST(LiveFiles, FriendsThatDoNotReadAreNone) {
  TempFolder home;
  LiveFiles files;
  const stdfs::path peers = live_folder(home.path(), "dusk") / "peers.json";
  // In turn: broken JSON, a whole array with text after it, an object where an array belongs, and
  // a friend without its other fields. One bad entry is enough to give an empty list.
  for (const char* text : {"{not json", "[] trailing", "{\"name\": 1}", "[{\"name\": \"a\"}]"}) {
    write_session_file(peers, text);
    EXPECT_TRUE(read_peers_file(files, home.path(), "dusk").empty()) << text;
  }
  // A missing file gives the same empty list as an unreadable one.
  stdfs::remove(peers);
  EXPECT_TRUE(read_peers_file(files, home.path(), "dusk").empty());
}

TEST(LiveFiles, AFailedSaveIsReported) {
  TempFolder home;
  LiveFiles files;
  LiveSession session;
  session.set = "dusk";
  const stdfs::path folder = live_folder(home.path(), "dusk");
  // Something other than a file where record.json goes, then something
  // other than a folder where live/ goes.
  stdfs::create_directories(folder / "record.json" / "kept");
  // record.json is a folder with something in it, so no file can take its place; the next line
  // checks that the failed save did not clear it away.
  EXPECT_FALSE(save_live_files(files, home.path(), session).ok());
  EXPECT_TRUE(stdfs::exists(folder / "record.json" / "kept"));
  stdfs::remove_all(folder);
  // The live folder's own path is now a plain file, so nothing can be created beneath it and both
  // saves must fail.
  write_session_file(folder, "a file");
  EXPECT_FALSE(save_live_files(files, home.path(), session).ok());
  EXPECT_FALSE(save_guest_file(files, home.path(), "dusk", GuestFile{}).ok());
}

TEST(LiveFiles, AGuestFileThatReadsAsTextMarksAFollowedSet) {
  TempFolder set;
  EXPECT_FALSE(guest_file_readable(set.path()));
  // An empty file is enough: the check asks for readable text, not for valid JSON.
  write_session_file(set / "live/guest.json", "");
  EXPECT_TRUE(guest_file_readable(set.path()));
  // The byte ff never occurs in UTF-8, so the file exists but does not count.
  write_session_file(set / "live/guest.json", std::string("\xff", 1));
  EXPECT_FALSE(guest_file_readable(set.path()));
}

}  // namespace
}  // namespace sorvani::live_session
