/*
 * Puts a small "dusk" set on disk and runs two studios that share it over real HTTP calls, the
 * master hosting and inviting, the guest joining with that invite. Requests go through live_call,
 * while the record, status and clock are read straight from each studio's LiveState by a coroutine
 * run on that studio. The guest follows the master in its own time, so a test polls with
 * wait_until before it compares the two sides.
 */
#include "lunvik/live_play/support/live_duo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_session_state.h"
#include "support/programs.h"

namespace sorvani::testing {
namespace {

namespace stdfs = std::filesystem;

// The same fixed text serves both tracks and does not describe the half-second tones. What matters
// is the marker ids: mixes name them, as in a.intro and a.drop1. The end bar of intro, 17, is the
// start bar of drop1.
std::string dusk_analysis() {
  return R"({"version": 1, "seconds": 300.0, "tempo": 120.0, "first_beat": 0.0, "grid_strength": 0.9,)"
         R"( "key": {"name": "A minor", "camelot": "8A", "confidence": 0.5}, "markers": [)"
         R"({"id": "intro", "kind": "intro", "group": "intro", "start_bar": 1, "end_bar": 17},)"
         R"({"id": "drop1", "kind": "drop", "group": "drop1", "start_bar": 17, "end_bar": 49}], "bars": []})";
}

// Binary mode keeps the bytes as they are on disk, since they are hashed. A file that can't be
// opened reads as an empty string.
std::string read_whole(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<live_session::LiveState> live_of(TestStudio& studio) {
  return studio.state().subsystems.share<live_session::LiveState>();
}

// Gives nothing when text follows the value, as well as when the value itself doesn't parse.
std::optional<json::Value> reply_value(const HttpReply& reply) {
  json::TextReader reader(reply.body);
  json::Value value;
  if (!reader.parse_value_as_written(value) || !reader.finish()) return std::nullopt;
  return value;
}

}  // namespace

DuskSet make_dusk_set(TestStudio& studio) {
  DuskSet set;
  set.folder = studio.home() / "sets" / "dusk";
  stdfs::create_directories(set.folder / "audio");
  std::string tracks;
  for (const auto& [id, file, tone] :
       {std::tuple{"t1", "amen.wav", "440"}, std::tuple{"t2", "think.wav", "660"}}) {
    const stdfs::path wav = set.folder / "audio" / file;
    // Half a second at 44100 Hz is the 22050 frames written in set.json below. The two pitches
    // make the files, and so their hashes, differ.
    EXPECT_TRUE(sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5", "sine", tone}));
    set.hashes[id] = live::sha256_hex(read_whole(wav));
    if (!tracks.empty()) tracks += ", ";
    tracks += std::string(R"({"id": ")") + id + R"(", "name": ")" + id + R"(", "file": ")" + wav.string() +
              R"(", "hash": ")" + set.hashes[id] +
              R"(", "frames": 22050, "sample_rate": 44100, "channels": 2, "analysis": )" + dusk_analysis() + "}";
  }
  std::ofstream(set.folder / "set.json") << R"({"name": "dusk", "sample_rate": 44100, "tracks": [)" << tracks
                                         << "]}";
  std::ofstream(set.folder / "set.mix") << "tempo 120\ndeck a = \"amen.wav\"\nat bar 1 { a: start at a.intro }\n";
  // Each ofstream above is a temporary that closes at the end of its statement, so the store finds
  // both files completely written.
  Result<SetFile> opened = studio.state().subsystems.get<live::SetStore>().open_blocking("dusk");
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  return set;
}

// Returns a copy taken under the read guard. An empty result can mean no live set, an empty record
// or a run that failed.
std::vector<Entry> live_entries(TestStudio& studio) {
  auto copied = studio.run([live = live_of(studio)]() -> boost::asio::awaitable<std::vector<Entry>> {
    auto held = co_await live->live.read();
    co_return *held ? (*held)->record.entries : std::vector<Entry>{};
  });
  return copied ? *copied : std::vector<Entry>{};
}

std::size_t live_length(TestStudio& studio) {
  auto counted = studio.run([live = live_of(studio)]() -> boost::asio::awaitable<std::size_t> {
    auto held = co_await live->live.read();
    co_return *held ? (*held)->record.entries.size() : 0;
  });
  return counted ? *counted : 0;
}

std::string live_status(TestStudio& studio) {
  auto copied = studio.run([live = live_of(studio)]() -> boost::asio::awaitable<std::string> {
    auto held = co_await live->live.read();
    co_return *held ? (*held)->status : std::string();
  });
  return copied ? *copied : std::string();
}

// Offset and round trip come from one read, so they belong together. Zeros also stand for no live
// set.
std::pair<std::int64_t, std::int64_t> live_clock(TestStudio& studio) {
  using Clock = std::pair<std::int64_t, std::int64_t>;
  auto copied = studio.run([live = live_of(studio)]() -> boost::asio::awaitable<Clock> {
    auto held = co_await live->live.read();
    co_return *held ? Clock{(*held)->offset_ms, (*held)->rtt_ms} : Clock{0, 0};
  });
  return copied ? *copied : Clock{0, 0};
}

HttpReply live_call(TestStudio& studio, std::string_view method, std::string_view path,
                    std::optional<std::string_view> body) {
  // A POST or PUT without a body sends an empty one; other methods send none.
  if (!body && (method == "POST" || method == "PUT")) body = "";
  return call(studio.port(), method, path, json_headers(), body);
}

bool wait_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try after the deadline, so the condition is tested at least once even with zero
  // seconds.
  return done();
}

LiveDuo::LiveDuo() {
  set = make_dusk_set(master);
  const HttpReply hosted = live_call(master, "POST", "/api/app/live/host", R"({"addr": "127.0.0.1:0"})");
  EXPECT_EQ(hosted.status, 200) << hosted.body;
  const HttpReply invited = live_call(master, "POST", "/api/app/live/invite", R"({"name": "ana"})");
  EXPECT_EQ(invited.status, 200) << invited.body;
  // Without a readable invite the string stays empty and the join is still sent; the EXPECTs
  // record failures but don't stop the constructor.
  if (std::optional<json::Value> value = reply_value(invited); value && value->find("invite")) {
    invite = value->find("invite")->as_string();
  }
  json::Value::Object join;
  join.emplace("invite", json::Value(invite));
  const HttpReply joined =
      live_call(guest, "POST", "/api/app/live/join", json::write_value_compact(json::Value(std::move(join))));
  EXPECT_EQ(joined.status, 200) << joined.body;
  const std::size_t length = live_entries(master).size();
  EXPECT_TRUE(wait_until([&] { return live_entries(guest).size() == length; }))
      << "the guest holds " << live_entries(guest).size() << " of " << length << " entries: " << live_status(guest);
}

// The master ends first, which answers a record request the guest has waiting there. Replies are
// ignored because a test may have ended the set already.
LiveDuo::~LiveDuo() {
  live_call(master, "POST", "/api/app/live/end");
  live_call(guest, "POST", "/api/app/live/end");
}

// Counts whoever listens for the master's changes; it speaks for the guest because no one else
// joins this master.
bool LiveDuo::guest_waits_at_master() {
  return master.state().subsystems.get<live_session::LiveState>().changes.receiver_count() > 0;
}

}  // namespace sorvani::testing
