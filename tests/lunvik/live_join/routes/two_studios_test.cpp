// Two real studios on one machine, each with its own home: a master that
// hosts a set of two tracks both called master.wav (at 48 kHz), and a guest
// that joins with its invite, by the master's loopback address or by its
// endpoint id over the peer transport. A third test runs the guest as the
// built `sorvani` program and kills it with SIGKILL in the middle of a
// download; the last runs a master so and ends it.

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "base/json/value.h"
#include "base/p2p/address.h"
#include "base/p2p/transport.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/peer_state.h"
#include "records/live_session.h"
#include "records/live_set.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"

namespace sorvani::live_join {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using sorvani::testing::HttpReply;
using sorvani::testing::TempFolder;
using sorvani::testing::TestStudio;

std::string two_studios_read(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// sha256sum's digest of a file: the oracle the copies are held to.
std::string sha256sum(const stdfs::path& path) {
  sorvani::testing::ProgramOutput out = sorvani::testing::run_program_output({"sha256sum", path.string()});
  return out.out.substr(0, 64);
}

json::Value two_studios_json(std::string_view text) {
  json::ReadResult<json::Value> value = json::parse_value(text);
  return value.ok() ? value.value() : json::Value();
}

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

struct MasterTrack {
  std::string id;
  stdfs::path file;
  std::string digest;  // sha256sum's, taken once: the master's files never change
};

// The master: the set "dusk" at 48 kHz with its tracks, open and hosted.
struct HostingMaster {
  TestStudio studio;
  stdfs::path set_folder = studio.home() / "sets" / "dusk";
  std::vector<MasterTrack> tracks;

  // Tracks a/master.wav and b/master.wav (two songs of one name), and
  // optionally a long one last.
  explicit HostingMaster(std::uint64_t long_track_bytes = 0) {
    std::string listed;
    auto add = [&](const std::string& id, const stdfs::path& file) {
      const std::string hash = sha256sum(file);
      if (!listed.empty()) listed += ", ";
      listed += R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "file": ")" + file.string() +
                R"(", "hash": ")" + hash + R"(", "frames": 24000, "sample_rate": 48000, )" +
                R"("channels": 2, "analysis": null})";
      tracks.push_back({id, file, hash});
    };
    for (const auto& [id, tone] : {std::pair{"a", "440"}, std::pair{"b", "660"}}) {
      const stdfs::path wav = set_folder / "songs" / id / "master.wav";
      stdfs::create_directories(wav.parent_path());
      EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(),
                                         "synth", "0.5", "sine", tone}));
      add(id, wav);
    }
    if (long_track_bytes > 0) {
      const stdfs::path big = set_folder / "songs" / "long.wav";
      std::ofstream out(big, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
      for (std::uint64_t n = 0; n < long_track_bytes; n += block.size()) {
        block[0] = static_cast<char>(n >> 20);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      out.close();
      add("long", big);
    }
    std::ofstream(set_folder / "set.json")
        << R"({"name": "dusk", "sample_rate": 48000, "tracks": [)" << listed << "]}";
    std::ofstream(set_folder / "set.mix") << "";
    Result<SetFile> opened = studio.state().subsystems.get<live::SetStore>().open_blocking("dusk");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  }

  void host(std::string_view body) {
    const HttpReply reply = sorvani::testing::call(studio.port(), "POST", "/api/app/live/host",
                                                   sorvani::testing::json_headers(), body);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  std::string invite(std::string_view name) {
    const HttpReply reply = sorvani::testing::call(studio.port(), "POST", "/api/app/live/invite",
                                                   sorvani::testing::json_headers(),
                                                   R"({"name": ")" + std::string(name) + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const json::Value value = two_studios_json(reply.body);
    const json::Value* invite = value.find("invite");
    return invite ? invite->as_string() : "";
  }

  json::Value record_entries() const {
    const json::Value record = two_studios_json(two_studios_read(set_folder / "live/record.json"));
    const json::Value* entries = record.find("entries");
    return entries ? *entries : json::Value();
  }
};

// The guest's copy as it stands on disk.
struct GuestCopy {
  stdfs::path folder;

  json::Value set_json() const { return two_studios_json(two_studios_read(folder / "set.json")); }
  json::Value record_entries() const {
    const json::Value record = two_studios_json(two_studios_read(folder / "live/record.json"));
    const json::Value* entries = record.find("entries");
    return entries ? *entries : json::Value();
  }
  // Every track of set.json present with the master's content.
  bool complete(const HostingMaster& master) const {
    const json::Value set = set_json();
    const json::Value* tracks = set.find("tracks");
    if (!tracks || tracks->as_array().size() != master.tracks.size()) return false;
    for (std::size_t i = 0; i < master.tracks.size(); ++i) {
      const json::Value* file = tracks->as_array()[i].find("file");
      if (!file || !stdfs::is_regular_file(file->as_string())) return false;
      // Hashed only once the sizes agree: the copy may still be arriving.
      if (stdfs::file_size(file->as_string()) != stdfs::file_size(master.tracks[i].file)) return false;
      if (sha256sum(file->as_string()) != master.tracks[i].digest) return false;
    }
    return true;
  }
};

GuestCopy only_copy(const stdfs::path& home) {
  for (const auto& entry : stdfs::directory_iterator(home / "sets")) {
    if (entry.is_directory() && entry.path().filename().string().find("-from-") != std::string::npos) {
      return GuestCopy{entry.path()};
    }
  }
  return GuestCopy{};
}

void expect_followed(const HostingMaster& master, const GuestCopy& copy) {
  ASSERT_FALSE(copy.folder.empty());
  EXPECT_TRUE(copy.complete(master));
  const json::Value set = copy.set_json();
  EXPECT_EQ(json::write_value_compact(*set.find("sample_rate")), "48000");
  const json::Value* tracks = set.find("tracks");
  ASSERT_NE(tracks, nullptr);
  // Two songs called master.wav: a file each.
  EXPECT_NE(tracks->as_array()[0].find("file")->as_string(),
            tracks->as_array()[1].find("file")->as_string());
  EXPECT_EQ(json::write_value_compact(copy.record_entries()),
            json::write_value_compact(master.record_entries()));
}

// The names the studio's set view lists its tracks under, one a line.
std::string two_studios_deck_names(const TestStudio& studio) {
  const HttpReply reply = sorvani::testing::call(studio.port(), "GET", "/api/app/set", sorvani::testing::json_headers());
  const json::Value set = two_studios_json(reply.body);
  const json::Value* tracks = set.find("tracks");
  if (!tracks) return "no tracks: " + reply.body;
  std::string names;
  for (const json::Value& track : tracks->as_array()) {
    const json::Value* name = track.find("deck_name");
    names += (name ? name->as_string() : "(none)") + "\n";
  }
  return names;
}

// What a studio dialling the endpoint `studio` listens on hears from it:
// "<code> <reason>" of the close it is let in with and closed by, or why
// the dial failed. A studio that hosts nothing turns it away at once.
std::string turned_away_by(TestStudio& studio) {
  auto peers = studio.state().subsystems.share<peer::PeerState>();
  auto heard = studio.run([peers]() -> boost::asio::awaitable<std::string> {
    auto endpoint = co_await peer::bind_peer_endpoint(peers);
    if (!endpoint.ok()) co_return endpoint.error().message;
    p2p::TransportOptions options;
    options.secret.fill(7);  // any seed is a key: a stranger's endpoint
    options.listen_address = "127.0.0.1:0";
    auto dialler = p2p::bind_transport(co_await boost::asio::this_coro::executor, options);
    if (!dialler.ok()) co_return dialler.error().message;
    auto connection = co_await (*dialler)->connect((*endpoint)->local_address(), (*endpoint)->id(), 20s);
    if (!connection.ok()) co_return connection.error().message;
    auto stream = co_await (*connection)->accept_stream();  // ends with the connection
    std::string told = stream.ok() ? "a stream came" : "";
    if (auto reason = (*connection)->close_reason()) told = std::to_string(reason->code) + " " + reason->reason;
    (*dialler)->close();
    co_return told;
  });
  return heard ? *heard : heard.error().message;
}

class TwoStudiosJoin : public ::testing::TestWithParam<const char*> {};

TEST_P(TwoStudiosJoin, TheGuestJoinsWithItsInviteAndHoldsTheMastersTracksAndRecord) {
  TempFolder shared;
  const bool by_id = std::string(GetParam()) == "id";
  // Both studios publish and find each other's endpoints in one folder.
  ::setenv("SORVANI_P2P_DIRECTORY", shared.file("peers").c_str(), 1);
  ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
  HostingMaster master;
  master.host(by_id ? R"({})" : R"({"addr": "127.0.0.1:0"})");
  const std::string invite = master.invite("ana");
  ASSERT_TRUE(invite.starts_with("lunvik://")) << invite;

  TestStudio guest;
  const HttpReply joined =
      sorvani::testing::call(guest.port(), "POST", "/api/app/live/join", sorvani::testing::json_headers(),
                             R"({"invite": ")" + invite + R"("})");
  ASSERT_EQ(joined.status, 200) << joined.body;
  const json::Value view = two_studios_json(joined.body);
  EXPECT_EQ(view.find("role")->as_string(), "guest");
  EXPECT_EQ(view.find("me")->as_string(), "ana");
  {
    auto held = live_session::live_state(guest.state()).live.read_blocking();
    ASSERT_TRUE(held->has_value());
    EXPECT_NE((*held)->generation, 0u) << "stored with a generation of its own";
  }

  const GuestCopy copy = only_copy(guest.home());
  ASSERT_TRUE(wait_for([&] { return copy.complete(master); }, 60s)) << copy.folder;
  ASSERT_TRUE(wait_for([&] {
    return json::write_value_compact(copy.record_entries()) ==
           json::write_value_compact(master.record_entries());
  }, 20s));
  expect_followed(master, copy);
  // Two tracks of one name are two files in the copy, yet each is named
  // there as the master's set names it: a deck line is judged at the
  // master, and the guest's own check says what the master's says.
  EXPECT_EQ(two_studios_deck_names(guest), two_studios_deck_names(master.studio));
  const std::string deck_line = R"({"text": "deck x = \"master.wav\"\n"})";
  const HttpReply at_guest = sorvani::testing::call(guest.port(), "POST", "/api/app/live/propose",
                                                    sorvani::testing::json_headers(), deck_line);
  const HttpReply at_master = sorvani::testing::call(master.studio.port(), "POST", "/api/app/live/propose",
                                                     sorvani::testing::json_headers(), deck_line);
  EXPECT_EQ(at_guest.status, 409) << at_guest.body;
  EXPECT_EQ(at_guest.body, at_master.body);
  // The guest's link to its master, 0600: it holds the token.
  const auto perms = stdfs::status(copy.folder / "live/guest.json").permissions();
  EXPECT_EQ(perms & (stdfs::perms::group_all | stdfs::perms::others_all), stdfs::perms::none);
}

INSTANTIATE_TEST_SUITE_P(, TwoStudiosJoin, ::testing::Values("address", "id"));

// A guest that joined by the master's endpoint id, back from a restart
// while the master is gone (its address record gone with it): discovery
// knows the master no more, but the guest knows where it reached it, and
// says the master does not answer there rather than that no address is
// known.
TEST(TwoStudiosJoinById, AGuestBackFromARestartSaysTheGoneMasterDoesNotAnswerWhereItWasReached) {
  TempFolder shared, guest_home;
  ::setenv("SORVANI_P2P_DIRECTORY", shared.file("peers").c_str(), 1);
  ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
  std::string reached;
  {
    HostingMaster master;
    master.host(R"({})");
    const std::string invite = master.invite("ana");
    sorvani::testing::TestStudioOptions options;
    options.home = guest_home.path();
    TestStudio guest(std::move(options));
    const HttpReply joined =
        sorvani::testing::call(guest.port(), "POST", "/api/app/live/join", sorvani::testing::json_headers(),
                               R"({"invite": ")" + invite + R"("})");
    ASSERT_EQ(joined.status, 200) << joined.body;
    const GuestCopy copy = only_copy(guest.home());
    ASSERT_TRUE(wait_for([&] { return copy.complete(master); }, 60s)) << copy.folder;
    // Where the guest reached the master, as its endpoint keeps it.
    auto peers = guest.state().subsystems.share<peer::PeerState>();
    auto found = guest.run([peers]() -> boost::asio::awaitable<std::string> {
      auto held = co_await peers->master_connections.lock();
      co_return held->reached_at.size() == 1 ? held->reached_at.begin()->second : std::string();
    });
    ASSERT_TRUE(found);
    reached = *found;
    ASSERT_TRUE(reached.starts_with("127.0.0.1:")) << reached;
    sorvani::testing::call(master.studio.port(), "POST", "/api/app/live/end", sorvani::testing::json_headers(), "");
    // Hosting ended, and then another set opened: the endpoint stays with
    // the studio, and turns every studio away at once.
    const std::string turned_away = std::to_string(peer::kNoLiveSetCode) + " " + std::string(peer::kNoLiveSetReason);
    EXPECT_EQ(turned_away_by(master.studio), turned_away) << "hosting ended";
    const HttpReply switched = sorvani::testing::call(master.studio.port(), "POST", "/api/app/sets",
                                                      sorvani::testing::json_headers(), R"({"name": "dawn"})");
    EXPECT_EQ(switched.status, 200) << switched.body;
    EXPECT_EQ(turned_away_by(master.studio), turned_away) << "another set opened";
  }
  // Both studios gone, their endpoints with them: nobody listens where the
  // master was reached, and no record is left to send anyone there.
  EXPECT_EQ(sorvani::testing::connect_error(p2p::parse_socket_address(reached)->port), ECONNREFUSED)
      << "the gone master's endpoint still listens at " << reached;
  EXPECT_TRUE(stdfs::is_empty(shared.path() / "peers")) << "an address record outlived its studio";
  {
    sorvani::testing::TestStudioOptions options;
    options.home = guest_home.path();
    options.start_work = true;
    TestStudio guest(std::move(options));
    auto status = [&] {
      auto held = live_session::live_state(guest.state()).live.read_blocking();
      return held->has_value() ? (*held)->status : std::string();
    };
    const std::string expected = peer::no_answer_at(reached);
    EXPECT_TRUE(wait_for([&] { return status().find(expected) != std::string::npos; }, 60s)) << status();
  }
  // Once no studio's thread may read them.
  ::unsetenv("SORVANI_P2P_DIRECTORY");
  ::unsetenv("SORVANI_P2P_ADDR");
}

// The built studio program, in a home of its own (`env` set on top of the
// test's environment).
class StudioProgram {
 public:
  explicit StudioProgram(stdfs::path home, std::map<std::string, std::string> env = {})
      : home_(std::move(home)), env_(std::move(env)) {
    start();
  }
  ~StudioProgram() { kill_now(); }

  void start() {
    stdfs::remove(home_ / ".sorvani/studio.json");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("SORVANI_HOME", home_.c_str(), 1);
      ::setenv("HOME", (home_ / "profile").c_str(), 1);
      for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
      const std::string program = std::string(SORVANI_BINARY_DIR) + "/sorvani";
      const std::string out = (home_ / "out.txt").string();
      std::FILE* sink = std::fopen(out.c_str(), "a");
      if (sink) {
        ::dup2(::fileno(sink), 1);
        ::dup2(::fileno(sink), 2);
      }
      ::execl(program.c_str(), program.c_str(), "studio", "--no-browser", "--port", "0", nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(wait_for([&] { return instance().find("token") != nullptr; }, 30s));
  }

  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Waits (within a generous limit) for the program to end by itself;
  // its exit status, or -1.
  int wait_end() {
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

  json::Value instance() const {
    return two_studios_json(two_studios_read(home_ / ".sorvani/studio.json"));
  }

  // A browser request with the pairing token.
  HttpReply call(std::string_view method, std::string_view path, std::string_view body = "") const {
    const json::Value record = instance();
    const auto port = static_cast<std::uint16_t>(record.find("port")->as_unsigned());
    const std::string token = record.find("token")->as_string();
    return sorvani::testing::call(port, method, path, sorvani::testing::json_headers(token), body);
  }

  HttpReply join(const std::string& invite) const {
    return call("POST", "/api/app/live/join", R"({"invite": ")" + invite + R"("})");
  }

 private:
  stdfs::path home_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
};

TEST(TwoStudiosKilledGuest, KilledMidDownloadItLeavesNoBrokenFileAndResumesToTheEnd) {
  // Long enough that the kill lands mid-download at full loopback speed.
  constexpr std::uint64_t long_track_bytes = std::uint64_t{256} << 20;
  HostingMaster master(long_track_bytes);
  master.host(R"({"addr": "127.0.0.1:0"})");
  const std::string invite = master.invite("bo");
  TempFolder folder;
  const stdfs::path home = folder / "guest";
  stdfs::create_directories(home / "profile");
  StudioProgram guest(home);
  const HttpReply joined = guest.join(invite);
  ASSERT_EQ(joined.status, 200) << joined.body;

  // Killed while the long track arrives in its part file.
  const GuestCopy copy = only_copy(home);
  const stdfs::path part = copy.folder / "tracks" / "long.part";
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    return stdfs::file_size(part, ec) > (1u << 20) && !ec;
  }, 60s));
  guest.kill_now();
  ASSERT_LT(stdfs::file_size(part), long_track_bytes) << "the download ended before the kill";

  // No track's name holds a part of a file, and every live file reads.
  for (const auto& entry : stdfs::directory_iterator(copy.folder / "tracks")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part")) continue;
    const std::string digest = sha256sum(entry.path());
    bool matches_a_track = false;
    for (const MasterTrack& track : master.tracks) {
      if (digest == track.digest) matches_a_track = true;
    }
    EXPECT_TRUE(matches_a_track) << name << " is not a whole track";
  }
  // record.json comes with the first whole sync: missing until then, never cut short.
  if (stdfs::exists(copy.folder / "live/record.json")) {
    EXPECT_TRUE(read_json_text<Record>(two_studios_read(copy.folder / "live/record.json")).ok());
  }
  EXPECT_TRUE(read_json_text<GuestFile>(two_studios_read(copy.folder / "live/guest.json")).ok());
  EXPECT_TRUE(read_json_text<SetFile>(two_studios_read(copy.folder / "set.json")).ok());

  // Restarted, it follows the master again and completes the set.
  guest.start();
  ASSERT_TRUE(wait_for([&] { return copy.complete(master); }, 120s));
  ASSERT_TRUE(wait_for([&] {
    return json::write_value_compact(copy.record_entries()) ==
           json::write_value_compact(master.record_entries());
  }, 30s));
  expect_followed(master, copy);
  guest.kill_now();
}

// A master killed while guests' proposals arrive: set.mix is written
// before record.json, so the kill never leaves set.mix behind an accepted
// proposal. A set.mix left so anyway (by a studio that saved in the other
// order, or that could not write it) is brought level with the record at
// the next start.
TEST(KilledMaster, ASetMixLeftBehindItsRecordIsBroughtLevelAtTheNextStart) {
  TempFolder folder;
  const stdfs::path home = folder / "master";
  stdfs::create_directories(home / "profile");
  StudioProgram master(home);
  ASSERT_EQ(master.call("POST", "/api/app/sets", R"({"name": "dusk"})").status, 200);
  ASSERT_EQ(master.call("POST", "/api/app/live/host", R"({"addr": "127.0.0.1:0"})").status, 200);
  std::atomic<int> accepted{0};
  std::thread proposer([&] {
    for (int line = 1; line < 10000; ++line) {
      const HttpReply reply =
          master.call("POST", "/api/app/live/propose", R"({"text": "-- line )" + std::to_string(line) + R"("})");
      if (reply.status != 200) return;
      ++accepted;
    }
  });
  ASSERT_TRUE(wait_for([&] { return accepted >= 5; }, 30s));
  master.kill_now();
  proposer.join();

  const stdfs::path set = home / "sets" / "dusk";
  auto record = [&] { return read_json_text<Record>(two_studios_read(set / "live/record.json")); };
  ASSERT_TRUE(record().ok());
  const std::vector<Entry> entries = record().value().entries;
  EXPECT_EQ(live::mix_left_behind(entries, two_studios_read(set / "set.mix")), std::nullopt)
      << "the kill left set.mix behind the record";

  // As a kill between the two saves of the other order leaves it: set.mix
  // one proposal behind, written before the record.
  std::vector<Entry> earlier = entries;
  while (!std::holds_alternative<ActMix>(earlier.back().act)) earlier.pop_back();
  earlier.pop_back();
  {
    std::ofstream(set / "set.mix", std::ios::binary | std::ios::trunc) << live::record_mix_text(earlier);
  }
  stdfs::last_write_time(set / "set.mix", stdfs::last_write_time(set / "live/record.json") - 10s);
  const std::string level = live::record_mix_text(entries);
  ASSERT_NE(two_studios_read(set / "set.mix"), level);
  master.start();
  EXPECT_TRUE(wait_for([&] { return two_studios_read(set / "set.mix") == level; }, 30s))
      << two_studios_read(set / "set.mix");
}

// The port of the one address record in `records` ("pid <n>" and then
// the endpoint's "ip:port" a line); 0 when there is none.
std::uint16_t published_port(const stdfs::path& records) {
  for (const auto& record : stdfs::directory_iterator(records)) {
    std::istringstream lines(two_studios_read(record.path()));
    std::string line;
    while (std::getline(lines, line)) {
      if (auto address = p2p::parse_socket_address(line)) return address->port;
    }
  }
  return 0;
}

// A studio hosting over the peer transport publishes its address for the
// studios of this machine, and takes the record with it when it ends by
// its quit or by SIGTERM: another studio is never sent to a port nobody
// answers on.
TEST(StudioAddressRecord, GoesWithTheStudioOnQuitAndOnSigterm) {
  for (const std::string ending : {"quit", "SIGTERM"}) {
    TempFolder folder;
    const stdfs::path home = folder / "master";
    const stdfs::path records = folder / "peers";
    stdfs::create_directories(home / "profile");
    StudioProgram master(home, {{"SORVANI_P2P_DIRECTORY", records.string()}, {"SORVANI_P2P_ADDR", "127.0.0.1:0"}});
    ASSERT_EQ(master.call("POST", "/api/app/sets", R"({"name": "dusk"})").status, 200) << ending;
    const HttpReply hosted = master.call("POST", "/api/app/live/host", "{}");
    ASSERT_EQ(hosted.status, 200) << hosted.body;
    auto published = [&] {
      std::error_code ec;
      return stdfs::exists(records, ec) && !stdfs::is_empty(records, ec);
    };
    ASSERT_TRUE(wait_for(published, 10s)) << ending;
    const std::uint16_t port = published_port(records);
    ASSERT_NE(port, 0) << ending;
    if (ending == "quit") {
      EXPECT_EQ(master.call("POST", "/api/app/quit").status, 200);
    } else {
      ::kill(master.pid(), SIGTERM);
    }
    EXPECT_EQ(master.wait_end(), 0) << ending;
    EXPECT_FALSE(published()) << ending << ": the address record stayed";
    EXPECT_EQ(sorvani::testing::connect_error(port), ECONNREFUSED) << ending << ": its endpoint still listens";
  }
}

}  // namespace
}  // namespace sorvani::live_join
