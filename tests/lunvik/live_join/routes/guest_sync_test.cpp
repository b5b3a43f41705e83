// A guest's copy brought up to date from a master that misbehaves: the
// master here is a route of the guest's own test studio, serving
// /peer/track/:hash as each case asks (a good body, a damaged or long one,
// 404, a stall, silence).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/http/sse.h"
#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_join/track_fetch.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/peer/peer_state.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using sorvani::testing::Outputs;
using sorvani::testing::TestStudio;
using sorvani::testing::TextCase;

// The same size and seed give the same bytes on every run, because the standard fixes the number
// sequence of std::mt19937. A failing case can therefore be repeated, and digests taken at
// different moments agree. The mask keeps the low eight bits, so zero bytes and line breaks occur
// in the body too.
std::string sync_test_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xff);
  return bytes;
}

// What the fake master serves, changed by the test between runs.
struct FakeMaster {
  // Atomic, since the test stores it from outside while the studio's route loads it.
  std::atomic<int> mode{0};  // an index into kSyncModes
  // A replacement body must be longer than 1000 bytes, because the "damaged" mode changes the byte
  // at index 1000.
  std::string body = sync_test_bytes(300000, 1);
  std::atomic<int> requests{0};
};

// The position of a name is its mode number: "stall" is 4. The loop in sync_mode_index has the
// length written out, so a name added here needs that bound raised as well.
constexpr const char* kSyncModes[] = {"good", "damaged", "long", "missing", "stall", "silent"};

// An unknown name records a test failure and then goes on as mode 0, "good", rather than stopping
// the case.
int sync_mode_index(const std::string& name) {
  for (int i = 0; i < 6; ++i) {
    if (name == kSyncModes[i]) return i;
  }
  ADD_FAILURE() << "no master mode " << name;
  return 0;
}

// The request is not looked at, so whatever hash the path names gets the same answer. A wrong hash
// must be caught by the guest, not by a 404 from here.
net::awaitable<http::Response> fake_track(std::shared_ptr<FakeMaster> master, http::Request&) {
  // Counted before the mode is considered, so refused and stalled requests count as well.
  ++master->requests;
  // Read once, so a mode stored while this request is being served changes the next reply and not
  // this one.
  const std::string mode = kSyncModes[master->mode.load()];
  if (mode == "missing") co_return http::json_reply("{}", 404);
  // Nothing is sent for five seconds, not even a status line. After that the code falls through to
  // the undamaged body, so a fetch has to give up sooner than five seconds to see silence.
  if (mode == "silent") {
    net::steady_timer timer(co_await net::this_coro::executor, 5s);
    co_await timer.async_wait(net::use_awaitable);
  }
  http::Response reply;
  // The reply begins and one event goes out before the wait, so the guest has an answer and some
  // bytes in hand when the flow stops. This exercises the limit on a running transfer, where
  // "silent" exercises the wait for an answer.
  if (mode == "stall") {
    reply.sse = http::SseBody{[](http::SseSender sender) -> net::awaitable<void> {
      http::SseEvent event("some bytes first");
      co_await sender.send(event);
      net::steady_timer timer(co_await net::this_coro::executor, 5s);
      co_await timer.async_wait(net::use_awaitable);
    }, std::chrono::milliseconds(60000)};
    co_return reply;
  }
  reply.body = master->body;
  // XOR with a value other than zero changes the byte whatever it was (0x00 becomes 0x55), while
  // the length stays at 300000. The damage shows in the digest alone, not in the size.
  if (mode == "damaged") reply.body[1000] ^= 0x55;
  // Thirteen bytes more: 300013 arrive where the entry announces 300000, and the first 300000 of
  // them are right.
  if (mode == "long") reply.body += "and then some";
  co_return reply;
}

// Both lambdas take the shared pointer by copy, so the fake master lives at least as long as the
// route that serves it.
sorvani::testing::TestStudioOptions sync_guest_options(std::shared_ptr<FakeMaster> master) {
  sorvani::testing::TestStudioOptions options;
  options.extra_routes = [master](http::Router& router) {
    router.get("/peer/track/:hash", http::open_access(http::Endpoint(
                                        [master](http::Request& r) { return fake_track(master, r); })));
  };
  return options;
}

// One studio plays both sides: the guest syncs from its own port, where the extra route answers as
// the master. The member order matters, because studio is built from master and master must exist
// first.
struct SyncGuest {
  std::shared_ptr<FakeMaster> master = std::make_shared<FakeMaster>();
  TestStudio studio{sync_guest_options(master)};
  std::string set = "dusk-from-127-0-0-1";

  // Puts the guest in the state that follows a join without running one: the folders on disk and a
  // session in memory. The tracks folder must be there even when nothing is fetched, since files()
  // iterates over it and would throw.
  SyncGuest() {
    stdfs::create_directories(studio.home() / "sets" / set / "tracks");
    stdfs::create_directories(studio.home() / "sets" / set / "live");
    live_session::LiveSession session;
    session.set = set;
    session.master_set = "dusk";
    session.me = "ana";
    session.record.set = set;
    session.master = master_address();
    session.token = "tok";
    session.is_guest = true;
    // The write lock is released when the constructor ends, before a test can start a sync that
    // needs the live state.
    auto held = live_session::live_state(studio.state()).live.write_blocking();
    held->emplace(std::move(session));
  }

  std::string master_address() const { return "127.0.0.1:" + std::to_string(studio.port()); }
  stdfs::path tracks() const { return studio.home() / "sets" / set / "tracks"; }

  // Digest and size are taken from the good body, whatever mode is set. That makes the "damaged"
  // and "long" replies disagree with the entry.
  Entry tracks_entry() const {
    SharedTrack track{"t1", "Kick", "kick.wav", live::sha256_hex(master->body),
                      master->body.size(), 1000, 48000, 2, std::nullopt};
    return Entry{1, "master", 1000, Act{ActTracks{{track}}}};
  }

  // The tracks act of kick.wav once per hash given ("body": the body's own).
  Entry tracks_entry_with(const std::vector<std::string>& hashes) const {
    ActTracks act;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      // Other texts go into the entry as they stand, digest or not. With "body" and "abc", t1
      // carries the real digest and t2 carries "abc", both under the name kick.wav and with the
      // body's size.
      const std::string hash = hashes[i] == "body" ? live::sha256_hex(master->body) : hashes[i];
      act.tracks.push_back(SharedTrack{"t" + std::to_string(i + 1), "Kick", "kick.wav", hash, master->body.size(),
                                       1000, 48000, 2, std::nullopt});
    }
    return Entry{1, "master", 1000, Act{act}};
  }

  Status sync(std::optional<std::uint32_t> rate = std::nullopt) { return sync_entry(tracks_entry(), rate); }

  // Two results are folded into one: a failure of the run itself and a failure reported by
  // guest_sync both come back as an error Status. Callers tell them apart by the message.
  Status sync_entry(Entry entry, std::optional<std::uint32_t> rate = std::nullopt) {
    auto state = studio.shared_state();
    std::vector<Entry> entries{std::move(entry)};
    Result<Status> ran = studio.run([&] {
      return guest_sync(state, master_address(), "tok", entries, rate);
    });
    if (!ran) return std::move(ran).error();
    return std::move(ran).value();
  }

  // One line a file, such as "kick.wav 300000"; an empty folder gives an empty text. Part files
  // are listed by name alone.
  std::string files() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(tracks())) {
      // A part file holds however much had arrived.
      const std::string name = entry.path().filename().string();
      names.push_back(name.ends_with(".part") ? name
                                              : name + " " + std::to_string(stdfs::file_size(entry.path())));
    }
    // Directory iteration has no specified order, so the names are sorted to keep the output the
    // same from run to run.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) out += name + "\n";
    return out;
  }

  // Every path below the sets folder, sorted, one a line.
  std::string sets_listing() const {
    // Folders are listed as well as files, so anything created outside the copy's own folders
    // appears in the case's output.
    std::vector<std::string> paths;
    for (const auto& entry : stdfs::recursive_directory_iterator(studio.home() / "sets")) {
      paths.push_back(stdfs::relative(entry.path(), studio.home() / "sets").string());
    }
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const std::string& path : paths) out += path + "\n";
    return out;
  }

  // No session and a session with an empty record both give 0.
  std::size_t record_length() {
    auto held = live_session::live_state(studio.state()).live.read_blocking();
    return *held ? (*held)->record.entries.size() : 0;
  }
};

SORVANI_TEXT_CASES(GuestSyncFailures, "tests/lunvik/live_join/routes/cases/sync_failures",
                   [](const TextCase& c) {
                     SyncGuest guest;
                     // A case must have a "master" line; at(0) throws without one.
                     guest.master->mode = sync_mode_index(c.lines("master").at(0));
                     // The presence of the section decides, which also turns on the two extra
                     // outputs below.
                     const std::string* hashes = c.find("hashes");
                     Entry entry = hashes ? guest.tracks_entry_with(c.lines("hashes")) : guest.tracks_entry();
                     // The player the master's entry names, as a JSON string.
                     if (c.find("by")) {
                       // Written as JSON so that a case can spell control characters as escapes. A
                       // line that does not parse to a string leaves the name "master" in place.
                       json::ReadResult<json::Value> by = json::parse_value(c.lines("by").at(0));
                       if (by.ok() && by.value().kind() == json::Value::Kind::String) entry.by = by.value().as_string();
                     }
                     // The sync has to finish before the outputs are built, because they read the
                     // tracks folder and the record as it left them.
                     Status synced = guest.sync_entry(std::move(entry));
                     Outputs outputs{{"result", synced ? "synced\n" : synced.error().message + "\n"},
                                     {"tracks", guest.files()},
                                     {"record", std::to_string(guest.record_length()) + " entries\n"}};
                     // What the master was asked for, and what the guest's
                     // sets folder holds beside the copy's own folders.
                     if (hashes) {
                       outputs.emplace_back("asked", std::to_string(guest.master->requests.load()) + " requests\n");
                       outputs.emplace_back("sets folder", guest.sets_listing());
                     }
                     return outputs;
                   });

// Three syncs of one entry on one guest, each starting from what the one before left behind: a
// failed one, a good one, and one with nothing left to do.
TEST(GuestSync, ADamagedBodyIsFetchedAgainAndTheCopyTakesTheMastersRate) {
  SyncGuest guest;
  guest.master->mode = sync_mode_index("damaged");
  ASSERT_FALSE(guest.sync());
  // The failed download must not appear under the track's real name, where it would pass for a
  // whole file.
  EXPECT_FALSE(stdfs::exists(guest.tracks() / "kick.wav"));
  guest.master->mode = sync_mode_index("good");
  Status synced = guest.sync(48000);
  ASSERT_TRUE(synced) << synced.error().message;
  EXPECT_EQ(file_sha256_hex(guest.tracks() / "kick.wav"), live::sha256_hex(guest.master->body));
  Result<live::OpenSet> copy = live::load_set_file(guest.studio.home() / "sets" / guest.set);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->set.sample_rate, 48000u);
  ASSERT_EQ(copy->set.tracks.size(), 1u);
  EXPECT_EQ(copy->set.tracks[0].file, (guest.tracks() / "kick.wav").string());
  // The entry went through two syncs, the first in vain, and the record holds it once.
  EXPECT_EQ(guest.record_length(), 1u);
  {
    // The copy is the open set now.
    auto open = guest.studio.state().subsystems.get<live::SetStore>().read_blocking();
    ASSERT_TRUE(open->has_value());
    EXPECT_EQ((*open)->name, guest.set);
  }

  // The same entries again: every file is there, so nothing is fetched.
  const int asked = guest.master->requests.load();
  ASSERT_TRUE(guest.sync(48000));
  EXPECT_EQ(guest.master->requests.load(), asked);
}

// The download itself takes nothing but a digest for the request path,
// whoever calls it: no request, no part file.
TEST(GuestSync, AFetchByAHashThatIsNoDigestAsksNothing) {
  SyncGuest guest;
  // A master that would answer well: if a request did go out, it would succeed and be counted, so
  // the refusal cannot come from this side.
  guest.master->mode = sync_mode_index("good");
  auto peers = guest.studio.state().subsystems.share<peer::PeerState>();
  const std::string digest = live::sha256_hex(guest.master->body);
  // Each text breaks the form of a digest in its own way: a path in front, 63 characters, 65
  // characters, a line break as the 64th, 64 letters that are not hex, and nothing. The fourth and
  // fifth have the right length, so a length check alone would let them through.
  for (const std::string& hash : {std::string("../track/") + digest, digest.substr(1), digest + "0",
                                  digest.substr(0, 63) + "\n", std::string(64, 'g'), std::string()}) {
    TrackFetch fetch;
    fetch.master = guest.master_address();
    fetch.token = "tok";
    fetch.hash = hash;
    fetch.bytes = guest.master->body.size();
    fetch.part_file = guest.tracks() / "kick.part";
    // The outer result tells whether the run worked, the inner one what the fetch said. The outer
    // must be checked before it is dereferenced.
    Result<Result<std::string>> fetched = guest.studio.run([&] { return fetch_track(peers, fetch); });
    ASSERT_TRUE(fetched);
    ASSERT_FALSE(*fetched) << hash;
    EXPECT_EQ(fetched->error().message, kNotATrackHash) << hash;
    EXPECT_FALSE(stdfs::exists(fetch.part_file)) << hash;
  }
  // Checked after the loop, so it covers all six texts together.
  EXPECT_EQ(guest.master->requests.load(), 0);
}

// Silence and stalls, with short limits so the test need not wait a minute.
TEST(GuestSync, AMasterThatFallsSilentIsGivenUpAtItsLimit) {
  struct Case {
    const char* mode;
    const char* text;
  };
  for (const Case& c : {Case{"silent", "the master's studio did not answer"},
                        Case{"stall", "the transfer stalled"}}) {
    // A new guest for each mode, so no part file or request count carries over.
    SyncGuest guest;
    guest.master->mode = sync_mode_index(c.mode);
    TrackFetch fetch;
    fetch.master = guest.master_address();
    fetch.token = "tok";
    fetch.hash = live::sha256_hex(guest.master->body);
    fetch.bytes = guest.master->body.size();
    fetch.part_file = guest.tracks() / "kick.part";
    // One second lies well below the five seconds the fake master waits. With limits above five,
    // "silent" would be answered with the good body and the case would no longer fail as expected.
    fetch.limits = FetchLimits{1s, 1s, 1s};
    auto peers = guest.studio.state().subsystems.share<peer::PeerState>();
    Result<Result<std::string>> fetched =
        guest.studio.run([&] { return fetch_track(peers, fetch); });
    ASSERT_TRUE(fetched);
    ASSERT_FALSE(*fetched) << c.mode;
    EXPECT_EQ(fetched->error().message, c.text) << c.mode;
  }
}

}  // namespace
}  // namespace sorvani::live_join
