// A master's live routes over real sockets on 127.0.0.1: the browser's
// play, stop, propose and end, the set routes' track edits while the set
// is live, and the peer track, clock and propose routes a friend calls on
// the hosted set's loopback address.
//
// Each case starts one studio with the set "dusk" (two analysed tracks,
// amen.wav and think.wav, real WAV files, 120 BPM) and hosts it on
// 127.0.0.1, unless its setup says "guest" (a guest's session is put in
// place instead), or "not hosted" (the steps host it). "friend ana" adds
// the friend ana with the peer token "tok-ana"; "tempo of t2 320" has t2
// analysed at 320 BPM; "set.mix <text>" writes set.mix (the text as inside
// a JSON string). Steps, one a line:
//   POST|PUT|GET <path> [<json body>]   a browser request with the token
//   PEER <method> <path> [<json body>]  a friend's request with tok-ana
//   STRANGER <method> <path>            a peer request with another token
//   delete-file <track file>            removes a track's audio file
//   make-wav <file>                     makes another WAV beside them
//   drop-from-set <track id>            drops a track from set.json only
//   break-live                          puts a file where live/ was, so
//                                       no live file can be saved
//   host-again                          ends the set and hosts it again
//   grow-record N BYTES [of C] [as NAME]  programs taken into the record
//   grow-mix BYTES                      mix lines taken into the record
// "{hash t1}" in a path stands for the track's hash ({HASH t1}: upper case),
// "{set folder}" for the set's folder,
// "{hosting}" for the hosting's code, "{earlier hosting}" for the one
// before host-again.
// Bodies are JSON as sent.
// Outputs: each reply in short, the record afterwards and the programs
// found in the set's folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/fs/fs.h"
#include "base/json/number_text.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_play/guest_tasks.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"
#include "base/async/task.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"
#include "support/patterns.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::live_play {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::HttpReply;
using sorvani::testing::TestStudio;
using sorvani::testing::TextCase;

constexpr std::string_view kFriendToken = "tok-ana";

std::string master_test_analysis() {
  return R"({"version": 1, "seconds": 300.0, "tempo": 120.0, "first_beat": 0.0, "grid_strength": 0.9,)"
         R"( "key": {"name": "A minor", "camelot": "8A", "confidence": 0.5}, "markers": [)"
         R"({"id": "intro", "kind": "intro", "group": "intro", "start_bar": 1, "end_bar": 17},)"
         R"({"id": "drop1", "kind": "drop", "group": "drop1", "start_bar": 17, "end_bar": 49}],)"
         R"( "bars": [{"rms_db": -25.019299, "low": 0.25}]})";
}

std::string master_test_read(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The studio with the set "dusk" open, and the hashes of its tracks.
struct MasterTestStudio {
  TestStudio studio;
  stdfs::path set_folder;
  std::map<std::string, std::string> hashes;  // track id -> hash
  std::string peer_addr;                       // "127.0.0.1:<port>" once hosted
  std::string hosting;                         // the hosting's code once hosted
  std::string earlier_hosting;                 // the one before, once hosted again

  explicit MasterTestStudio(sorvani::testing::TestStudioOptions options = {}) : studio(std::move(options)) {
    set_folder = studio.home() / "sets" / "dusk";
    stdfs::create_directories(set_folder / "audio");
    std::string tracks;
    for (const auto& [id, file, tone] : {std::tuple{"t1", "amen.wav", "440"}, std::tuple{"t2", "think.wav", "660"}}) {
      const stdfs::path wav = set_folder / "audio" / file;
      EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5",
                                         "sine", tone}));
      hashes[id] = live::sha256_hex(master_test_read(wav));
      if (!tracks.empty()) tracks += ", ";
      tracks += std::string(R"({"id": ")") + id + R"(", "name": ")" + id + R"(", "file": ")" + wav.string() +
                R"(", "hash": ")" + hashes[id] + R"(", "frames": 22050, "sample_rate": 44100, "channels": 2,)" +
                R"( "analysis": )" + master_test_analysis() + "}";
    }
    std::ofstream(set_folder / "set.json") << R"({"name": "dusk", "sample_rate": 44100, "tracks": [)" << tracks
                                           << "]}";
    std::ofstream(set_folder / "set.mix") << "tempo 120\ndeck a = \"amen.wav\"\nat bar 1 { a: start at a.intro }\n";
    live::SetStore& store = studio.state().subsystems.get<live::SetStore>();
    Result<SetFile> opened = store.open_blocking("dusk");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  }

  // A record request a guest holds open here would keep the server from
  // stopping for its whole wait; ending answers it at once.
  ~MasterTestStudio() { sorvani::testing::call(studio.port(), "POST", "/api/app/live/end", sorvani::testing::json_headers(), ""); }

  live_session::LiveState& live() { return studio.state().subsystems.get<live_session::LiveState>(); }

  template <class F>
  void with_session(F change) {
    std::shared_ptr<live_session::LiveState> state =
        studio.state().subsystems.share<live_session::LiveState>();
    auto done = studio.run([state, &change]() -> boost::asio::awaitable<bool> {
      auto held = co_await state->live.write();
      if (!*held) co_return false;
      change(**held);
      co_return true;
    });
    ASSERT_TRUE(done && *done) << "no live session";
  }

  void host() {
    const HttpReply reply = sorvani::testing::call(studio.port(), "POST", "/api/app/live/host",
                                                   sorvani::testing::json_headers(), R"({"addr": "127.0.0.1:0"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    with_session([&](live_session::LiveSession& session) {
      peer_addr = session.addr.value_or("");
      hosting = session.hosting.value_or("");
    });
  }

  void be_guest() {
    auto state = studio.state().subsystems.share<live_session::LiveState>();
    auto done = studio.run([state]() -> boost::asio::awaitable<bool> {
      auto held = co_await state->live.write();
      live_session::LiveSession session;
      session.set = "dusk";
      session.master_set = "dusk";
      session.me = "bo";
      session.record = live::new_live_record("dusk");
      session.master = "127.0.0.1:9";
      session.token = "tok-bo";
      session.is_guest = true;
      held->emplace(std::move(session));
      co_return true;
    });
    ASSERT_TRUE(done);
  }

  // A friend that joined with the peer token kFriendToken (once: a friend
  // carried over from an earlier hosting stays as it was).
  void add_friend(const std::string& name) {
    with_session([&](live_session::LiveSession& session) {
      for (const Peer& peer : session.peers) {
        if (peer.name == name) return;
      }
      session.peers.push_back(Peer{name, live::sha256_hex("code"), live::sha256_hex(std::string(kFriendToken)),
                                   true, false});
    });
  }

  // Ends the set and hosts it again, on a new loopback port: a new record
  // with a new hosting code, the friends kept.
  void host_again(const std::vector<std::string>& friends) {
    const HttpReply ended = sorvani::testing::call(studio.port(), "POST", "/api/app/live/end",
                                                   sorvani::testing::json_headers(), "");
    ASSERT_EQ(ended.status, 200) << ended.body;
    const std::string before = hosting;
    host();
    earlier_hosting = before;
    for (const std::string& name : friends) add_friend(name);
  }
};

std::string master_test_placeholders(const MasterTestStudio& fixture, std::string text) {
  for (const auto& [key, code] : {std::pair{std::string("{hosting}"), fixture.hosting},
                                  std::pair{std::string("{earlier hosting}"), fixture.earlier_hosting},
                                  std::pair{std::string("{set folder}"), fixture.set_folder.string()}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), code);
  }
  for (const auto& [id, hash] : fixture.hashes) {
    for (std::size_t at; (at = text.find("{hash " + id + "}")) != std::string::npos;) text.replace(at, 8 + id.size(), hash);
    std::string upper = hash;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (std::size_t at; (at = text.find("{HASH " + id + "}")) != std::string::npos;) text.replace(at, 8 + id.size(), upper);
  }
  return text;
}

std::optional<json::Value> master_test_json(const std::string& body) {
  json::TextReader reader(body);
  json::Value value;
  if (!reader.parse_value_as_written(value) || !reader.finish()) return std::nullopt;
  return value;
}

// Digits after "bar " in a late refusal depend on the moment it was made.
std::string master_test_mask_bars(std::string text) {
  for (std::size_t at = 0; (at = text.find("already at bar ", at)) != std::string::npos;) {
    at += 15;
    std::size_t end = at;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    text.replace(at, end - at, "N");
  }
  if (const std::size_t at = text.find("next possible: bar "); at != std::string::npos) text = text.substr(0, at + 19) + "N";
  return text;
}

std::string master_test_reply(const MasterTestStudio& fixture, const HttpReply& given) {
  // Messages that name a file name it under the test's own home.
  HttpReply reply = given;
  const std::string home = fixture.studio.home().string();
  for (std::size_t at; (at = reply.body.find(home)) != std::string::npos;) reply.body.replace(at, home.size(), "<home>");
  std::string out = std::to_string(reply.status);
  const std::optional<json::Value> value = master_test_json(reply.body);
  if (!value || value->kind() != json::Value::Kind::Object) {
    for (const auto& [id, hash] : fixture.hashes) {
      if (live::sha256_hex(reply.body) == hash) return out + " the bytes of " + id + "\n";
    }
    return out + " " + reply.body.substr(0, reply.body.find('\n')) + "\n";
  }
  if (const json::Value* error = value->find("error")) return out + " error: " + error->as_string() + "\n";
  if (const json::Value* accepted = value->find("accepted")) {
    if (accepted->as_bool()) {
      const json::Value& at_bar = *value->find("at_bar");
      return out + " accepted, seq " + std::to_string(value->find("seq")->as_unsigned()) + ", at_bar " +
             (at_bar.is_null() ? std::string("null") : json::f64_text(at_bar.as_number())) + "\n";
    }
    out += " refused\n";
    for (const json::Value& refusal : value->find("refusals")->as_array()) {
      const json::Value& next = *refusal.find("next_bar");
      out += "  " + refusal.find("rule")->as_string() + " line " +
             std::to_string(refusal.find("line")->as_unsigned()) + (next.is_null() ? "" : " next_bar N") + ": " +
             master_test_mask_bars(refusal.find("message")->as_string()) + " / " +
             master_test_mask_bars(refusal.find("remedy")->as_string()) + "\n";
    }
    return out;
  }
  if (const json::Value* role = value->find("role")) {
    return out + " role " + (role->is_null() ? std::string("null") : role->as_string()) + "\n";
  }
  if (const json::Value* tracks = value->find("tracks"); tracks && value->find("source")) {
    out += " the set, tracks";
    for (const json::Value& track : tracks->as_array()) out += " " + track.find("id")->as_string();
    return out + "\n";
  }
  if (const json::Value* ms = value->find("ms"); ms && value->as_object().size() == 1) {
    return out + (ms->kind() == json::Value::Kind::Unsigned ? " clock in whole ms\n" : " clock not an integer\n");
  }
  return out + " " + reply.body + "\n";
}

std::string master_test_escaped(std::string text) {
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "\\n");
  return text;
}

std::string master_test_record(MasterTestStudio& fixture) {
  std::string out;
  auto state = fixture.studio.state().subsystems.share<live_session::LiveState>();
  auto copied = fixture.studio.run([state]() -> boost::asio::awaitable<std::vector<Entry>> {
    auto held = co_await state->live.read();
    co_return *held ? (*held)->record.entries : std::vector<Entry>{};
  });
  if (!copied) return "no record\n";
  for (const Entry& entry : *copied) {
    out += std::to_string(entry.seq) + " " + entry.by + " ";
    if (const auto* play = std::get_if<ActPlay>(&entry.act)) {
      out += "play bar " + json::f64_text(play->bar) + ", " + std::to_string(play->at_ms - entry.at_ms) + " ms ahead";
    } else if (const auto* stop = std::get_if<ActStop>(&entry.act)) {
      out += "stop, " + std::to_string(stop->at_ms - entry.at_ms) + " ms ahead";
    } else if (const auto* mix = std::get_if<ActMix>(&entry.act)) {
      out += "mix " + master_test_escaped(mix->text) + (mix->at ? " at " + json::f64_text(*mix->at) : "");
    } else if (const auto* file = std::get_if<ActFile>(&entry.act)) {
      out += "file " + file->name;
    } else {
      out += "tracks";
      for (const SharedTrack& track : std::get<ActTracks>(entry.act).tracks) out += " " + track.id;
    }
    out += "\n";
  }
  return out;
}

std::string master_test_programs(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".klx") names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

// "N BYTES [of C] [as NAME]": N programs of BYTES bytes each (of the
// character C, else "y"), named grown/<i>.klx or all NAME, taken into the
// record and written into the set's folder, as accepted proposals would
// have brought them.
void master_test_grow_record(MasterTestStudio& fixture, const std::string& spec) {
  std::istringstream words(spec);
  std::size_t count = 0;
  std::size_t bytes = 0;
  words >> count >> bytes;
  char fill = 'y';
  std::string name;
  for (std::string word; words >> word;) {
    if (word == "of") words >> fill;
    if (word == "as") words >> name;
  }
  const std::string text(bytes, fill);
  fixture.with_session([&](live_session::LiveSession& session) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string file = name.empty() ? "grown/" + std::to_string(i) + ".klx" : name;
      live::append_record_entry(session.record, "master", 0, ActFile{file, text});
      stdfs::create_directories((fixture.set_folder / file).parent_path());
      std::ofstream(fixture.set_folder / file, std::ios::binary) << text;
    }
  });
}

// "BYTES": mix lines of at least BYTES bytes in all (comments of 100 bytes a
// line), taken into
// the record and set.mix as accepted proposals would have brought them.
void master_test_grow_mix(MasterTestStudio& fixture, std::size_t bytes) {
  std::string lines;
  while (lines.size() < bytes) lines += "-- " + std::string(96, 'm') + "\n";
  fixture.with_session([&](live_session::LiveSession& session) {
    live::append_record_entry(session.record, "master", 0, ActMix{lines, std::nullopt});
    std::ofstream(fixture.set_folder / "set.mix", std::ios::binary) << live::record_mix_text(session.record.entries);
  });
}

// "t2 320": the track's analysis says it plays at 320 BPM.
void master_test_analysed_at(MasterTestStudio& fixture, const std::string& spec) {
  const std::string id = spec.substr(0, spec.find(' '));
  const double tempo = std::stod(spec.substr(spec.find(' ') + 1));
  live::SetStore& store = fixture.studio.state().subsystems.get<live::SetStore>();
  EXPECT_TRUE(store.change_blocking([&](SetFile& set) {
    for (SetTrack& track : set.tracks) {
      if (track.id == id) track.analysis->tempo = tempo;
    }
    return ok_status();
  }));
}

// The set's set.mix, given as a JSON string's inside ("\n" a line break).
void master_test_write_mix(MasterTestStudio& fixture, const std::string& escaped) {
  json::ReadResult<json::Value> text = json::parse_value("\"" + escaped + "\"");
  ASSERT_TRUE(text.ok()) << escaped;
  std::ofstream(fixture.set_folder / "set.mix", std::ios::binary) << text.value().as_string();
}

HttpReply master_test_step(MasterTestStudio& fixture, std::string line) {
  line = master_test_placeholders(fixture, std::move(line));
  // "{x N}" stands for N bytes of "x", "{q N}" for N double quotes (each
  // escaped in the JSON body).
  for (const auto& [key, unit] : {std::pair{std::string("{x "), std::string("x")},
                                  std::pair{std::string("{q "), std::string("\\\"")}}) {
    for (std::size_t at; (at = line.find(key)) != std::string::npos;) {
      const std::size_t end = line.find('}', at);
      std::string run;
      for (std::size_t n = std::stoul(line.substr(at + 3, end - at - 3)); n > 0; --n) run += unit;
      line.replace(at, end + 1 - at, run);
    }
  }
  std::string headers = sorvani::testing::json_headers();
  std::uint16_t port = fixture.studio.port();
  for (const std::string_view who : {"PEER ", "STRANGER "}) {
    if (!line.starts_with(who)) continue;
    line = line.substr(who.size());
    headers = sorvani::testing::json_headers(who == "PEER " ? kFriendToken : "tok-nobody");
    port = static_cast<std::uint16_t>(std::stoi(fixture.peer_addr.substr(fixture.peer_addr.rfind(':') + 1)));
  }
  const std::size_t method_end = line.find(' ');
  const std::size_t path_end = line.find(' ', method_end + 1);
  const std::string method = line.substr(0, method_end);
  const std::string path = line.substr(method_end + 1, path_end - method_end - 1);
  std::optional<std::string> body;
  if (path_end != std::string::npos) body = line.substr(path_end + 1);
  if (!body && (method == "POST" || method == "PUT")) body = "";
  return sorvani::testing::call(port, method, path, headers, body);
}

SORVANI_TEXT_CASES(LivePlayMaster, "tests/lunvik/live_play/routes/cases/master", [](const TextCase& c) {
  MasterTestStudio fixture;
  bool guest = false;
  bool hosted = true;
  std::vector<std::string> friends;
  if (c.find("setup")) {
    for (const std::string& line : c.lines("setup")) {
      if (line == "guest") guest = true;
      if (line == "not hosted") hosted = false;
      if (line.starts_with("friend ")) friends.push_back(line.substr(7));
      if (line.starts_with("tempo of ")) master_test_analysed_at(fixture, line.substr(9));
      if (line.starts_with("set.mix ")) master_test_write_mix(fixture, line.substr(8));
    }
  }
  if (guest) {
    fixture.be_guest();
  } else if (hosted) {
    fixture.host();
  }
  for (const std::string& name : friends) fixture.add_friend(name);
  fixture.studio.take_events();

  std::string replies;
  for (const std::string& line : c.lines("steps")) {
    if (line.empty()) continue;
    if (line.starts_with("delete-file ")) {
      stdfs::remove(fixture.set_folder / "audio" / line.substr(12));
    } else if (line.starts_with("make-wav ")) {
      const stdfs::path wav = fixture.set_folder / "audio" / line.substr(9);
      EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5",
                                         "sine", "550"}));
    } else if (line.starts_with("drop-from-set ")) {
      const std::string id = line.substr(14);
      live::SetStore& store = fixture.studio.state().subsystems.get<live::SetStore>();
      Result<SetFile> changed = store.change_blocking([&](SetFile& set) {
        std::erase_if(set.tracks, [&](const SetTrack& track) { return track.id == id; });
        return ok_status();
      });
      EXPECT_TRUE(changed);
    } else if (line.starts_with("grow-record ")) {
      master_test_grow_record(fixture, line.substr(12));
    } else if (line.starts_with("grow-mix ")) {
      master_test_grow_mix(fixture, std::stoul(line.substr(9)));
    } else if (line == "break-live") {
      stdfs::remove_all(fixture.set_folder / "live");
      std::ofstream(fixture.set_folder / "live") << "not a folder";
    } else if (line == "host-again") {
      fixture.host_again(friends);
    } else if (line == "break-mix") {
      stdfs::remove(fixture.set_folder / "set.mix");
      stdfs::create_directory(fixture.set_folder / "set.mix");
    } else {
      replies += master_test_reply(fixture, master_test_step(fixture, line));
    }
  }
  sorvani::testing::Outputs outputs{{"replies", replies},
                                    {"record", master_test_record(fixture)},
                                    {"programs", master_test_programs(fixture.set_folder)}};
  // record.json on disk, where a case asks for it: it must never hold what
  // set.mix lacks, nor more than its ceiling.
  if (c.find("record.json")) {
    std::string on_disk = "unreadable\n";
    if (Result<std::string> saved = fs::read_file(fixture.set_folder / "live" / "record.json")) {
      json::ReadResult<Record> record = read_json_text<Record>(*saved);
      if (record.ok()) {
        on_disk = std::to_string(record.value().entries.size()) + " entries, " +
                  (saved->size() <= live_session::kMostRecordBytes ? std::string("within its 8 MB")
                                                                   : std::to_string(saved->size()) + " bytes") +
                  "\n";
      }
    }
    outputs.emplace_back("record.json", on_disk);
  }
  return outputs;
});

// ---- a guest's record watcher against a real master

// The guest sync stands in here for the set download: it only merges the
// batch into the guest's record, which is what the watcher relies on.
boost::asio::awaitable<Status> watcher_test_merge(std::shared_ptr<live_session::LiveState> live,
                                                  std::vector<Entry> batch) {
  auto held = co_await live->live.write();
  if (!*held) co_return fail("the live set ended");
  Result<std::size_t> merged = live::merge_record_entries((*held)->record, batch);
  if (!merged) co_return std::move(merged).error();
  co_return ok_status();
}

boost::asio::awaitable<Result<peer::PeerAnswer>> watcher_test_ask(std::shared_ptr<peer::PeerState> peers,
                                                                  std::string master, peer::PeerCall call) {
  co_return co_await peer::send_peer_request(std::move(peers), master, std::move(call));
}

// A second studio following the master: a guest's session with the
// friend's token, and the record watcher running on it.
struct WatchingGuest {
  TestStudio studio;
  std::shared_ptr<live_session::LiveState> live = studio.state().subsystems.share<live_session::LiveState>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> notices = std::make_shared<std::vector<std::string>>();
  async::TaskHandle task;

  // `ask` stands in for the master when given; `adjust` changes the hooks
  // before the watcher starts.
  WatchingGuest(std::string master, std::vector<Entry> held, decltype(GuestHooks::ask_master) ask = {},
                std::function<void(GuestHooks&)> adjust = {}) {
    auto placed = studio.run([this, master, held = std::move(held)]() -> boost::asio::awaitable<bool> {
      auto slot = co_await live->live.write();
      live_session::LiveSession session;
      session.set = "dusk-copy";
      session.master_set = "dusk";
      session.me = "ana";
      session.record = live::new_live_record("dusk");
      session.record.entries = held;
      session.master = master;
      session.token = std::string(kFriendToken);
      session.is_guest = true;
      slot->emplace(std::move(session));
      co_return true;
    });
    EXPECT_TRUE(placed);
    GuestHooks hooks;
    hooks.ask_master = [peers = studio.state().subsystems.share<peer::PeerState>()](std::string to,
                                                                                     peer::PeerCall call) {
      return watcher_test_ask(peers, std::move(to), std::move(call));
    };
    if (ask) hooks.ask_master = std::move(ask);
    hooks.sync = [live = live](GuestLink, std::vector<Entry> batch, std::optional<std::uint32_t>) {
      return watcher_test_merge(live, std::move(batch));
    };
    hooks.notice = [mutex = mutex, notices = notices](std::string status) {
      std::lock_guard<std::mutex> lock(*mutex);
      notices->push_back(std::move(status));
    };
    hooks.pause = std::chrono::milliseconds(100);
    hooks.longest_pause = std::chrono::milliseconds(400);
    // The master holds a request that finds nothing new this long, not 20 s.
    hooks.record_wait_seconds = 2;
    if (adjust) adjust(hooks);
    task = async::spawn_task(studio.runtime().executor(), record_watcher(live, std::move(hooks)), "watcher");
  }
  ~WatchingGuest() { task.abort(); }

  std::vector<Entry> entries() {
    auto copied = studio.run([live = live]() -> boost::asio::awaitable<std::vector<Entry>> {
      auto held = co_await live->live.read();
      co_return *held ? (*held)->record.entries : std::vector<Entry>{};
    });
    return copied ? *copied : std::vector<Entry>{};
  }
  std::optional<std::string> last_notice() {
    std::lock_guard<std::mutex> lock(*mutex);
    if (notices->empty()) return std::nullopt;
    return notices->back();
  }
};

// Polls until `done` holds, for at most `seconds`.
template <class F>
bool watcher_test_wait(F done, int seconds = 15) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<Entry> watcher_test_master_entries(MasterTestStudio& fixture) {
  auto state = fixture.studio.state().subsystems.share<live_session::LiveState>();
  auto copied = fixture.studio.run([state]() -> boost::asio::awaitable<std::vector<Entry>> {
    auto held = co_await state->live.read();
    co_return *held ? (*held)->record.entries : std::vector<Entry>{};
  });
  return copied ? *copied : std::vector<Entry>{};
}

// Scenarios, by the case's "scenario":
//   play        the master plays; the guest's record gets the entry
//   end         the master ends its set; the watcher stops
//   revoked     the master revokes the friend (its revoke route)
//   stranger    the guest's token is none the master gave
//   rehosted    the guest holds more entries than the master's record
//   rehosted-longer  the guest holds the master's first entry as an
//               earlier hosting made it (another moment)
//   unreachable nothing listens at the master's address
// Outputs: the guest's record afterwards and its last status line, and
// whether the watcher still runs.
SORVANI_TEXT_CASES(LivePlayWatcherCases, "tests/lunvik/live_play/routes/cases/watcher", [](const TextCase& c) {
  const std::string scenario = c.lines("scenario").front();
  MasterTestStudio fixture;
  fixture.host();
  fixture.add_friend("ana");
  std::string master = fixture.peer_addr;
  std::vector<Entry> held;
  if (scenario == "unreachable") master = "127.0.0.1:1";
  if (scenario == "rehosted") {
    Record grown{"dusk", watcher_test_master_entries(fixture)};
    for (int extra = 0; extra < 2; ++extra) live::append_record_entry(grown, "x", 0, ActStop{0});
    held = grown.entries;
  }
  if (scenario == "rehosted-longer") {
    held = {watcher_test_master_entries(fixture).front()};
    held.front().at_ms -= 60'000;
  }
  // The friend is revoked before the watcher first asks, or its first
  // request could still be answered with the record as a friend's.
  if (scenario == "revoked") {
    EXPECT_EQ(master_test_step(fixture, R"(POST /api/app/live/revoke {"name": "ana"})").status, 200);
  }
  if (scenario == "stranger") {
    fixture.with_session([](live_session::LiveSession& session) { session.peers.front().token = live::sha256_hex("other"); });
  }
  WatchingGuest guest(master, held);
  if (scenario == "play") {
    EXPECT_TRUE(watcher_test_wait([&] { return guest.entries().size() == 2; })) << "the hosting entries";
    EXPECT_EQ(master_test_step(fixture, "POST /api/app/live/play {}").status, 200);
    EXPECT_TRUE(watcher_test_wait([&] { return guest.entries().size() == 3; }));
  } else if (scenario == "end") {
    EXPECT_TRUE(watcher_test_wait([&] { return guest.entries().size() == 2; }));
    EXPECT_TRUE(watcher_test_wait([&] { return fixture.live().changes.receiver_count() > 0; }));
    EXPECT_EQ(master_test_step(fixture, "POST /api/app/live/end").status, 200);
    EXPECT_TRUE(watcher_test_wait([&] { return guest.task.is_finished(); }));
  } else {
    // A master holds a request from a guest that is ahead of its record
    // for the whole wait (2 s here) before it answers.
    EXPECT_TRUE(watcher_test_wait([&] { return guest.last_notice().has_value(); }, 30));
  }
  std::string record;
  for (const Entry& entry : guest.entries()) {
    record += std::to_string(entry.seq) + " " + entry.by + " " +
              (std::holds_alternative<ActPlay>(entry.act) ? "play" : std::holds_alternative<ActStop>(entry.act) ? "stop"
                                                                : std::holds_alternative<ActMix>(entry.act)  ? "mix"
                                                                                                            : "tracks") +
              "\n";
  }
  // curl's text of a refused connection says how long it took.
  std::string status = sorvani::testing::replace_matches(guest.last_notice().value_or("(unchanged)"), "after [0-9]+ ms",
                                                                 "after N ms");
  status = sorvani::testing::replace_matches(status, "since [0-9][0-9]:[0-9][0-9]", "since HH:MM");
  sorvani::testing::Outputs outputs{{"record", record},
                                    {"status", status + "\n"},
                                    {"watcher", std::string(guest.task.is_finished() ? "ended" : "running") + "\n"}};
  // The guest's request held at the master is answered before the guest
  // studio goes, which waits for it.
  master_test_step(fixture, "POST /api/app/live/end");
  return outputs;
});

boost::asio::awaitable<Result<peer::PeerAnswer>> watcher_test_unreadable(std::shared_ptr<std::atomic<int>> asked) {
  ++*asked;
  peer::PeerAnswer answer;
  answer.status = 200;  // and a body that is not JSON: the value stays null
  co_return answer;
}

// A master that answers at once with a reply that does not read: the
// watcher rests (100 ms here) before asking again, where asking again at
// once would spin, thousands of requests a second.
TEST(LivePlayWatcher, AReplyThatDoesNotReadIsAskedAgainOnlyAfterAPause) {
  auto asked = std::make_shared<std::atomic<int>>(0);
  WatchingGuest guest("127.0.0.1:1", {}, [asked](std::string, peer::PeerCall) {
    return watcher_test_unreadable(asked);
  });
  EXPECT_TRUE(watcher_test_wait([&] { return asked->load() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(asked->load(), 12);
  EXPECT_EQ(guest.last_notice(), std::nullopt) << "the status stays as it was";
  EXPECT_TRUE(guest.entries().empty());
}

// Two friends' record requests wait at the master; one friend is revoked.
// Its request ends at once with its token refused (before, it waited on
// and was answered as a friend's); the other's waits on and is answered
// with the entry that comes next.
TEST(LivePlayRecordRoute, ARevokedFriendsWaitingRequestEndsAtTheRevocation) {
  MasterTestStudio fixture;
  fixture.host();
  fixture.with_session([](live_session::LiveSession& session) {
    session.peers.push_back(Peer{"ana", live::sha256_hex("code-a"), live::sha256_hex("tok-ana"), true, false});
    session.peers.push_back(Peer{"bo", live::sha256_hex("code-b"), live::sha256_hex("tok-bo"), true, false});
  });
  const auto port = static_cast<std::uint16_t>(std::stoi(fixture.peer_addr.substr(fixture.peer_addr.rfind(':') + 1)));
  auto wait_as = [port](std::string token) {
    return std::async(std::launch::async, [port, token] {
      return sorvani::testing::call(port, "GET", "/peer/record?since=2&wait=30", sorvani::testing::json_headers(token));
    });
  };
  auto ana = wait_as("tok-ana");
  auto bo = wait_as("tok-bo");
  ASSERT_TRUE(watcher_test_wait([&] { return fixture.live().changes.receiver_count() >= 2; }));
  ASSERT_EQ(master_test_step(fixture, R"(POST /api/app/live/revoke {"name": "ana"})").status, 200);
  const HttpReply cut = ana.get();
  EXPECT_EQ(cut.status, 403) << cut.body;
  EXPECT_EQ(master_test_json(cut.body)->find("error")->as_string(), live_session::kRemovedFromSet);
  ASSERT_EQ(master_test_step(fixture, "POST /api/app/live/play {}").status, 200);
  const HttpReply answered = bo.get();
  ASSERT_EQ(answered.status, 200) << answered.body;
  const std::optional<json::Value> value = master_test_json(answered.body);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("entries")->as_array().size(), 1u) << answered.body;
}

// A bar level is a 32-bit float: the record reply a guest copies, and the
// set's snapshot, write it with the digits set.json has.
TEST(LivePlayRecordRoute, BarLevelsGoOutWithTheDigitsOfTheirOwnWidth) {
  MasterTestStudio fixture;
  fixture.host();
  fixture.add_friend("ana");
  const HttpReply record = master_test_step(fixture, "PEER GET /peer/record?since=0&wait=0");
  ASSERT_EQ(record.status, 200) << record.body;
  const HttpReply snapshot = master_test_step(fixture, "GET /api/app/set");
  ASSERT_EQ(snapshot.status, 200) << snapshot.body;
  for (const std::string* body : {&record.body, &snapshot.body}) {
    EXPECT_NE(body->find(R"("bars":[{"low":0.25,"rms_db":-25.019299}])"), std::string::npos) << *body;
  }
}

boost::asio::awaitable<Result<peer::PeerAnswer>> watcher_test_nobody() {
  co_return fail("nobody answers at 127.0.0.1:1");
}

// While the master stays out of reach the status keeps the moment it was
// first missed: each retry here comes a minute later on the watcher's
// clock, and every notice says 01:02, the first failure's minute.
TEST(LivePlayWatcher, AnUnreachableMasterIsToldWithTheMomentItWasFirstMissed) {
  const char* zone = std::getenv("TZ");
  const std::optional<std::string> kept_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  {
    auto minutes = std::make_shared<std::atomic<std::int64_t>>(62);
    WatchingGuest guest(
        "127.0.0.1:1", {}, [](std::string, peer::PeerCall) { return watcher_test_nobody(); },
        [minutes](GuestHooks& hooks) { hooks.now_ms = [minutes] { return (*minutes)++ * 60'000; }; });
    EXPECT_TRUE(watcher_test_wait([&] {
      std::lock_guard<std::mutex> lock(*guest.mutex);
      return guest.notices->size() >= 3;
    }));
    std::lock_guard<std::mutex> lock(*guest.mutex);
    for (const std::string& notice : *guest.notices) {
      EXPECT_EQ(notice, "the master cannot be reached since 01:02 (nobody answers at 127.0.0.1:1): retrying");
    }
  }
  if (kept_zone) {
    ::setenv("TZ", kept_zone->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The guest runs as a process of its own under faketime, 1.5 s ahead of
// the master: its estimate of the master's clock must be 1.5 s behind its
// own, within half the round trip it was measured over (plus the
// millisecond the clocks are read in).
TEST(LivePlayClockSync, AGuestAheadByOneAndAHalfSecondsMeasuresTheMasterBehindIt) {
  MasterTestStudio fixture;
  fixture.host();
  fixture.add_friend("ana");
  const std::string probe =
      std::string(SORVANI_BINARY_DIR) + "/components/tests/lunvik/live_play/clock_guest/live_play_clock_guest";
  const sorvani::testing::ProgramOutput run = sorvani::testing::run_program_output(
      {"faketime", "-f", "+1.5s", probe, fixture.peer_addr, std::string(kFriendToken)});
  ASSERT_EQ(run.status, 0) << run.err;
  long long offset = 0;
  long long rtt = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "offset_ms %lld rtt_ms %lld", &offset, &rtt), 2) << run.out;
  EXPECT_GE(rtt, 0);
  // Every reading is a whole millisecond (the master's and the guest's
  // wall clocks, the round trip), so half the round trip is taken rounded
  // up: with a round trip of 1 ms an offset of -1498 is within it.
  EXPECT_LE(std::llabs(offset + 1500), (rtt + 1) / 2 + 1) << run.out;
}

// ---- the tempo a hosted set keeps

// What the mix checker plays the open set's set.mix at: the tempo its
// renders and its lateness rule count bars in.
double tempo_test_check_tempo(MasterTestStudio& fixture) {
  live::SetReadGuard open = fixture.studio.state().subsystems.get<live::SetStore>().read_blocking();
  const mix::SetCheck check = live::check_set_folder(**open, live::read_set_mix((*open)->folder));
  EXPECT_TRUE(check.plan) << "the set does not check";
  return check.plan ? check.plan->tempo : 0;
}

// A set hosted with or without a tempo line is clocked at the tempo its
// check plays it at: the status view's tempo and bar, the record's own
// tempo (its stops and its guests count by it), and the set's check over
// the record's mix text all give that one. think.wav is analysed at
// 113.64 BPM here, amen.wav at 120.
TEST(LivePlayTempo, AHostedSetIsClockedAtTheTempoItsCheckPlaysItAt) {
  struct Row {
    const char* mix;
    double tempo;
  };
  const Row rows[] = {
      {"deck b = \"think.wav\"\ndeck a = \"amen.wav\"\nat bar 1 { b: start at b.intro }\n", 113.63636363636364},
      {"set \"dusk\"\ndeck a = \"amen.wav\"\nat bar 1 { a: start at a.intro }\n", 120},
      {"set \"dusk\"\n-- no decks yet\n", 120},
      {"deck b = \"think.wav\"", 113.63636363636364},
      {"deck b = \"think.wav\"\ntempo 96\nat bar 1 { b: start at b.intro }\n", 96},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mix);
    MasterTestStudio fixture;
    live::SetStore& store = fixture.studio.state().subsystems.get<live::SetStore>();
    ASSERT_TRUE(store.change_blocking([](SetFile& set) {
      for (SetTrack& track : set.tracks) {
        if (track.id == "t2") track.analysis->tempo = 113.63636363636364;
      }
      return ok_status();
    }));
    std::ofstream(fixture.set_folder / "set.mix", std::ios::binary) << row.mix;
    const double checked = tempo_test_check_tempo(fixture);
    ASSERT_EQ(checked, row.tempo);
    fixture.host();

    const HttpReply status = master_test_step(fixture, "GET /api/app/live");
    const std::optional<json::Value> view = master_test_json(status.body);
    ASSERT_TRUE(view) << status.body;
    EXPECT_EQ(view->find("tempo")->as_number(), checked);
    EXPECT_EQ(view->find("bar_ms")->as_number(), 240000 / checked);
    const std::vector<Entry> entries = watcher_test_master_entries(fixture);
    EXPECT_EQ(live::record_tempo(entries), checked);
    const mix::SetCheck again = [&] {
      live::SetReadGuard open = store.read_blocking();
      return live::check_set_folder(**open, live::record_mix_text(entries));
    }();
    ASSERT_TRUE(again.plan) << live::record_mix_text(entries);
    EXPECT_EQ(again.plan->tempo, checked);

    // A stop advances the clock by the bars of that tempo.
    ASSERT_EQ(master_test_step(fixture, R"(POST /api/app/live/play {"bar": 5})").status, 200);
    ASSERT_EQ(master_test_step(fixture, "POST /api/app/live/stop").status, 200);
    const std::vector<Entry> played = watcher_test_master_entries(fixture);
    const auto& play = std::get<ActPlay>(played[played.size() - 2].act);
    const auto& stop = std::get<ActStop>(played.back().act);
    EXPECT_DOUBLE_EQ(live::record_clock(played).bar,
                     5 + static_cast<double>(stop.at_ms - play.at_ms) / (240000 / checked));
  }
}

// ---- the record's save off the runtime

// A studio of one runtime worker saves its record while a hook holds the
// save on the thread that runs it. An unrelated route must answer
// meanwhile: the save runs on the blocking pool, not on the worker. The
// live status, which reads the session, answers only after the save, with
// the play the save holds.
TEST(LivePlaySave, ARecordSaveHeldByAHookHoldsUpNoUnrelatedRoute) {
  sorvani::testing::TestStudioOptions options;
  options.runtime = async::RuntimeOptions{1, 4, 4, {2}};
  MasterTestStudio fixture(std::move(options));
  fixture.host();
  std::promise<void> entered, released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<bool> held{true};
  fixture.live().files.before_record_save = [&entered, &held, release, first = std::make_shared<std::once_flag>()] {
    std::call_once(*first, [&] { entered.set_value(); });
    // Long enough never to pass while the test runs; only a studio whose
    // save holds its one worker waits it out.
    release.wait_for(std::chrono::seconds(30));
    held = false;
  };
  auto play = std::async(std::launch::async,
                         [&] { return master_test_step(fixture, R"(POST /api/app/live/play {"bar": 1})"); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto status = std::async(std::launch::async, [&] { return master_test_step(fixture, "GET /api/app/live"); });

  const HttpReply info = master_test_step(fixture, "GET /api/app/info");
  const bool answered_while_held = held.load();
  released.set_value();
  EXPECT_EQ(info.status, 200) << info.body;
  EXPECT_TRUE(answered_while_held) << "an unrelated route waited for the record's save";
  EXPECT_EQ(play.get().status, 200);
  const std::optional<json::Value> view = master_test_json(status.get().body);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->find("length")->as_unsigned(), 3u);
  fixture.live().files.before_record_save = nullptr;
}

}  // namespace
}  // namespace sorvani::live_play
