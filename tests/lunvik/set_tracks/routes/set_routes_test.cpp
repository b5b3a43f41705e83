// The live set's track, chunk, peaks, render and bounce routes over real
// sockets on 127.0.0.1: a whole session of use, the busy flag between a
// render and an addition, and the refusal tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "lang/mix/checker.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "lunvik/live/last_set.h"
#include "set_routes_fixture.h"

namespace sorvani::set_tracks {
namespace {

using sorvani::testing::HttpReply;
using testing::SetRoutesStudio;

HttpReply set_routes_call(SetRoutesStudio& s, std::string_view method, std::string_view target,
                          std::string_view body) {
  return sorvani::testing::call(s.studio.port(), method, target,
                                sorvani::testing::json_headers(), body);
}

json::Value set_routes_json(const HttpReply& reply) {
  auto value = json::parse_value(reply.body);
  EXPECT_TRUE(value.ok()) << reply.body;
  return value.ok() ? value.value() : json::Value();
}

constexpr std::size_t kDecksPastTheCeiling = mix::kMostDecks + 1;

// Deck a plays Silence.wav from bar 1; `decks` - 1 more decks are declared
// on it and never play.
std::string decks_program(std::size_t decks, const std::string& file = "Silence.wav") {
  std::string text = "tempo 120\n";
  for (std::size_t d = 0; d < decks; ++d) {
    text += "deck " + (d == 0 ? std::string("a") : "idle" + std::to_string(d)) + " = \"" + file + "\"\n";
  }
  return text + "at bar 1 { a: start at a.intro }\n";
}

TEST(SetRoutes, CreateAddEditChunkRenderAndPlayTheBounce) {
  SetRoutesStudio s;
  // A new set runs at 44.1 kHz: a bar at 120 BPM is 88200 frames.
  ASSERT_EQ(set_routes_call(s, "POST", "/api/app/sets", R"({"name": "demo"})").status, 200);
  const std::string tone = s.home() + "/Tone.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "6",
                                     "sine", "440", "gain", "-20"}));
  s.studio.take_events();

  // Surrounding blanks are trimmed; the file stays where it is.
  HttpReply added = set_routes_call(s, "POST", "/api/app/set/tracks",
                                    "{\"path\": \"  " + tone + "\\n\"}");
  ASSERT_EQ(added.status, 200) << added.body;
  json::Value state = set_routes_json(added);
  ASSERT_EQ(state["tracks"].as_array().size(), 1u);
  EXPECT_EQ(state["tracks"].as_array()[0]["id"].as_string(), "tone");
  const auto events = s.studio.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "{\"kind\":\"set-progress\",\"message\":\"reading " + tone + "\"}");
  EXPECT_EQ(events[1], "{\"kind\":\"set\"}");
  {
    const auto open = s.store().read_blocking();
    ASSERT_EQ((*open)->set.tracks.size(), 1u);
    const SetTrack& track = (*open)->set.tracks[0];
    EXPECT_EQ(track.id, "tone");
    EXPECT_EQ(track.file, tone);
    const auto sum = sorvani::testing::run_program_output({"sha256sum", tone});
    EXPECT_EQ(track.hash, sum.out.substr(0, 64));
  }

  HttpReply edited = set_routes_call(
      s, "PUT", "/api/app/set/tracks/tone",
      R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  ASSERT_TRUE(s.store().write_mix_blocking(
      "tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n"));

  HttpReply chunk = set_routes_call(s, "POST", "/api/app/set/chunk", "[1, 2]");
  ASSERT_EQ(chunk.status, 200) << chunk.body;
  EXPECT_EQ(chunk.headers.get("Content-Type").value_or(""), "audio/wav");
  EXPECT_EQ(chunk.body.size(), 44u + 4 * 88200);
  EXPECT_EQ(set_routes_call(s, "POST", "/api/app/set/chunk", "[1, 2]").body, chunk.body);

  HttpReply peaks = sorvani::testing::call(s.studio.port(), "GET", "/api/app/set/peaks?track=tone&n=3",
                                           sorvani::testing::bearer());
  ASSERT_EQ(peaks.status, 200) << peaks.body;
  EXPECT_EQ(set_routes_json(peaks)["peaks"].as_array().size(), 32u);
  EXPECT_TRUE(peaks.body.starts_with("{\"peaks\":[")) << peaks.body;
  EXPECT_TRUE(peaks.body.ends_with(",\"seconds\":6.0,\"track\":\"tone\"}")) << peaks.body;

  s.studio.take_events();
  HttpReply rendered = set_routes_call(s, "POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 3})");
  ASSERT_EQ(rendered.status, 200) << rendered.body;
  json::Value summary = set_routes_json(rendered);
  EXPECT_EQ(summary["file"].as_string(), "r0001.wav");
  EXPECT_EQ(summary["seconds"].as_number(), 4.0);
  EXPECT_EQ(s.studio.take_events(), std::vector<std::string>{"{\"kind\":\"set\"}"});
  EXPECT_FALSE(s.busy().held());

  // A media element sends no header: the token rides in the address.
  const auto bounce = s.store().sets_folder() / "demo" / "bounces" / "r0001.wav";
  const HttpReply played = sorvani::testing::curl(
      s.studio.url("/api/app/set/bounce?file=r0001.wav&t=" + std::string(sorvani::testing::kStudioToken)));
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.headers.get("Content-Type").value_or(""), "audio/wav");
  EXPECT_EQ(played.body, sorvani::testing::read_text(bounce));
  EXPECT_EQ(played.body.size(), std::filesystem::file_size(bounce));
  EXPECT_EQ(sorvani::testing::wav_reader_complaints(bounce), "");

  // Numbers past 9999 are written, so they are served too.
  std::filesystem::copy_file(bounce, bounce.parent_path() / "r10000.wav");
  const HttpReply past = sorvani::testing::curl(
      s.studio.url("/api/app/set/bounce?file=r10000.wav&t=" + std::string(sorvani::testing::kStudioToken)));
  EXPECT_EQ(past.status, 200);
  EXPECT_EQ(past.body, played.body);
}

// Three folders' record.wav, one in other letter case, added through the
// route: each is listed under a name that reaches it, that name plays it,
// and the file name that all three answer to is refused, naming them.
TEST(SetRoutes, TracksOfOneFileNameAreListedAndCheckedByNamesThatReachThem) {
  SetRoutesStudio s;
  ASSERT_EQ(set_routes_call(s, "POST", "/api/app/sets", R"({"name": "demo"})").status, 200);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a/record.wav", "440"}, {"b/record.wav", "550"}, {"c/RECORD.wav", "660"}, {"c/intro.wav", "330"}};
  json::Value state;
  for (const auto& [file, tone] : files) {
    const std::filesystem::path path = std::filesystem::path(s.home()) / file;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth",
                                       "4", "sine", tone, "gain", "-20"}));
    const HttpReply added = set_routes_call(s, "POST", "/api/app/set/tracks",
                                            json::write_value_compact(json::Value(json::Value::Object{
                                                {"path", json::Value(path.string())}})));
    ASSERT_EQ(added.status, 200) << added.body;
    state = set_routes_json(added);
  }
  std::vector<std::string> listed;
  for (json::Value& track : state["tracks"].as_array()) {
    const std::string id = track["id"].as_string();
    listed.push_back(track["deck_name"].as_string());
    const HttpReply edited = set_routes_call(
        s, "PUT", "/api/app/set/tracks/" + id,
        R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})");
    ASSERT_EQ(edited.status, 200) << edited.body;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"record", "record-2", "record-3", "intro.wav"}));
  // The snapshot lists them so too.
  const HttpReply snapshot = sorvani::testing::call(s.studio.port(), "GET", "/api/app/set", sorvani::testing::bearer());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(set_routes_json(snapshot)["tracks"].as_array().at(i)["deck_name"].as_string(), listed[i]);
  }

  // Every listed name plays its own track.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string source = "tempo 120\ndeck x = \"" + listed[i] + "\"\nat bar 1 { x: start at x.intro }\n";
    const HttpReply checked = set_routes_call(s, "POST", "/api/app/set/check",
                                              json::write_value_compact(json::Value(json::Value::Object{
                                                  {"source", json::Value(source)}})));
    ASSERT_EQ(checked.status, 200) << checked.body;
    json::Value reply = set_routes_json(checked);
    ASSERT_TRUE(reply["check"]["accepted"].as_bool()) << checked.body;
    EXPECT_EQ(reply["timeline"]["decks"].as_array().at(0)["track_id"].as_string(),
              state["tracks"].as_array()[i]["id"].as_string())
        << listed[i];
  }
  const HttpReply refused = set_routes_call(s, "POST", "/api/app/set/check",
                                            R"({"source": "tempo 120\ndeck x = \"record.wav\"\n"})");
  ASSERT_EQ(refused.status, 200) << refused.body;
  json::Value finding = set_routes_json(refused)["check"]["diagnostics"].as_array().at(0);
  EXPECT_EQ(finding["rule"].as_string(), "rule:deck-track");
  for (const std::string& name : {"record", "record-2", "record-3"}) {
    EXPECT_NE(finding["remedy"].as_string().find("\"" + name + "\""), std::string::npos) << refused.body;
  }
}

// Another program cuts a track's decoded audio short (a sync client, a
// restore) while the studio holds it: the next render, chunk and peaks
// neither crash the studio nor play what is left, but decode the track
// again and give what they gave before. Several forms of track, cut to
// several lengths.
TEST(SetRoutes, ATrackCacheCutShortByAnotherProgramIsDecodedAgain) {
  struct Form {
    const char* name;
    std::vector<std::string> sox;  // after the output file
    const char* file;
  };
  const Form forms[] = {
      {"stereo wav at 48 kHz", {"synth", "6", "sine", "440", "gain", "-20"}, "Tone.wav"},
      {"mono flac at 44.1 kHz", {"synth", "6", "pinknoise", "gain", "-12"}, "Noise.flac"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    SetRoutesStudio s;
    ASSERT_EQ(set_routes_call(s, "POST", "/api/app/sets", R"({"name": "demo"})").status, 200);
    const std::string path = s.home() + "/" + form.file;
    std::vector<std::string> args{"-n", "-r", form.name[0] == 's' ? "48000" : "44100", "-c",
                                  form.name[0] == 's' ? "2" : "1", "-b", "16", path};
    args.insert(args.end(), form.sox.begin(), form.sox.end());
    ASSERT_TRUE(sorvani::testing::sox(args));
    HttpReply added = set_routes_call(s, "POST", "/api/app/set/tracks", "{\"path\": \"" + path + "\"}");
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string id = set_routes_json(added)["tracks"].as_array()[0]["id"].as_string();
    ASSERT_EQ(set_routes_call(
                  s, "PUT", "/api/app/set/tracks/" + id,
                  R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})")
                  .status,
              200);
    ASSERT_TRUE(s.store().write_mix_blocking("tempo 120\ndeck a = \"" + std::string(form.file) +
                                             "\"\nat bar 1 { a: start at a.intro }\n"));
    const auto bounces = s.store().sets_folder() / "demo" / "bounces";
    const std::string peaks_path = "/api/app/set/peaks?track=" + id + "&n=64";
    auto render = [&] {
      return set_routes_call(s, "POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 3})");
    };
    auto peaks = [&] {
      return sorvani::testing::call(s.studio.port(), "GET", peaks_path, sorvani::testing::bearer());
    };
    ASSERT_EQ(render().status, 200);
    const std::string first_bounce = sorvani::testing::read_text(bounces / "r0001.wav");
    const HttpReply first_peaks = peaks();
    ASSERT_EQ(first_peaks.status, 200) << first_peaks.body;

    std::filesystem::path cache;
    for (const auto& entry :
         std::filesystem::directory_iterator(s.store().sets_folder() / "demo" / ".cache" / "audio")) {
      cache = entry.path();
    }
    ASSERT_EQ(cache.extension(), ".f32");
    int round = 1;
    for (const std::uintmax_t size : {std::uintmax_t{64 + 8 * 1000}, std::uintmax_t{0}}) {
      SCOPED_TRACE(size);
      std::filesystem::resize_file(cache, size);
      const HttpReply again = render();
      ASSERT_EQ(again.status, 200) << again.body;
      const std::string name = "r000" + std::to_string(++round) + ".wav";
      EXPECT_EQ(set_routes_json(again)["file"].as_string(), name);
      EXPECT_EQ(sorvani::testing::read_text(bounces / name), first_bounce);
      EXPECT_GT(std::filesystem::file_size(cache), 64u + 8 * 1000) << "decoded again";
      std::filesystem::resize_file(cache, size);
      EXPECT_EQ(peaks().body, first_peaks.body);
      std::filesystem::resize_file(cache, size);
      const HttpReply chunk = set_routes_call(s, "POST", "/api/app/set/chunk", "[" + std::to_string(round) + ", " + std::to_string(round + 1) + "]");
      EXPECT_EQ(chunk.status, 200) << chunk.body;
    }
  }
}

// A track's cache that another program rewrites in place, the same size
// with other samples (silence, or a constant), is checked against its
// digest and decoded again: the next render of the open set and the first
// after a restart both sound as the first did, never as what was written.
TEST(SetRoutes, ATrackCacheRewrittenInPlaceIsDecodedAgain) {
  for (const float written : {0.0f, 0.5f}) {
    SCOPED_TRACE(written);
    sorvani::testing::TempFolder home;
    std::string first_bounce;
    std::filesystem::path cache;
    const auto overwrite = [&] {
      sorvani::testing::wait_for_a_later_change_time(cache);
      const auto size = std::filesystem::file_size(cache);
      const std::vector<float> samples((size - 64) / sizeof(float), written);
      const int fd = ::open(cache.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, samples.data(), samples.size() * sizeof(float), 64),
                static_cast<ssize_t>(samples.size() * sizeof(float)));
      ::close(fd);
      ASSERT_EQ(std::filesystem::file_size(cache), size);
    };
    const auto bounce = [](SetRoutesStudio& s, const std::string& name) {
      const HttpReply rendered =
          set_routes_call(s, "POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 3})");
      EXPECT_EQ(rendered.status, 200) << rendered.body;
      EXPECT_EQ(set_routes_json(rendered)["file"].as_string(), name);
      return sorvani::testing::read_text(s.store().sets_folder() / "demo" / "bounces" / name);
    };
    {
      SetRoutesStudio s(home.path());
      ASSERT_EQ(set_routes_call(s, "POST", "/api/app/sets", R"({"name": "demo"})").status, 200);
      const std::string tone = s.home() + "/Tone.wav";
      ASSERT_TRUE(sorvani::testing::sox(
          {"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "6", "sine", "440", "gain", "-20"}));
      ASSERT_EQ(set_routes_call(s, "POST", "/api/app/set/tracks", "{\"path\": \"" + tone + "\"}").status, 200);
      ASSERT_EQ(set_routes_call(
                    s, "PUT", "/api/app/set/tracks/tone",
                    R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})")
                    .status,
                200);
      ASSERT_TRUE(s.store().write_mix_blocking("tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n"));
      first_bounce = bounce(s, "r0001.wav");
      for (const auto& entry :
           std::filesystem::directory_iterator(s.store().sets_folder() / "demo" / ".cache" / "audio")) {
        cache = entry.path();
      }
      ASSERT_EQ(cache.extension(), ".f32");
      overwrite();
      EXPECT_TRUE(bounce(s, "r0002.wav") == first_bounce) << "the open set heard the rewritten cache";
      overwrite();
    }
    SetRoutesStudio restarted(home.path());
    EXPECT_TRUE(bounce(restarted, "r0003.wav") == first_bounce) << "the restarted studio heard the rewritten cache";
  }
}

// A set may declare as many decks as the checker allows, and those that
// never play change nothing in a render, on the studio as a browser runs
// it: the same bounce bytes with one deck or with every deck declared.
TEST(SetRoutes, DecksThatNeverPlayLeaveTheRenderAsItWas) {
  SetRoutesStudio s;
  s.open_demo();
  const std::string tone = s.home() + "/Tone.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "6",
                                     "sine", "440", "gain", "-20"}));
  ASSERT_EQ(set_routes_call(s, "POST", "/api/app/set/tracks", "{\"path\": \"" + tone + "\"}").status, 200);
  ASSERT_EQ(set_routes_call(s, "PUT", "/api/app/set/tracks/tone",
                            R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})")
                .status,
            200);
  std::vector<std::string> bounces;
  for (const std::size_t decks : {std::size_t{1}, mix::kMostDecks}) {
    json::Value::Object source;
    source.emplace("source", json::Value(decks_program(decks, "Tone.wav")));
    const HttpReply put = set_routes_call(s, "PUT", "/api/app/set/source",
                                          json::write_value_compact(json::Value(std::move(source))));
    ASSERT_EQ(put.status, 200) << put.body;
    const HttpReply rendered = set_routes_call(s, "POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 3})");
    ASSERT_EQ(rendered.status, 200) << decks << " decks: " << rendered.body;
    const std::string file = set_routes_json(rendered)["file"].as_string();
    bounces.push_back(sorvani::testing::read_text(s.store().sets_folder() / "demo" / "bounces" / file));
  }
  ASSERT_EQ(bounces.size(), 2u);
  EXPECT_GT(bounces[0].size(), 44u + 8 * 96000);
  EXPECT_TRUE(bounces[0] == bounces[1]) << "the idle decks changed the bounce";
}

// A track read while the set was replaced is not added to the other set.
TEST(SetRoutes, ATrackReadForASetThatWasClosedIsDropped) {
  SetRoutesStudio s;
  s.open_demo();
  const live::Path demo = s.store().sets_folder() / "demo";
  auto read = read_track_file(s.silence_wav(), {}, demo);
  ASSERT_TRUE(read);
  ASSERT_TRUE(s.store().create_blocking("other"));
  Status added = s.studio.run([&] { return s.store().add_track_to(demo, read->track, read->audio); });
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, ErrorKind::conflict);
  EXPECT_EQ(added.error().message, "the set was closed");
  EXPECT_TRUE((*s.store().read_blocking())->set.tracks.empty());
  EXPECT_TRUE(s.studio.run([&] {
    return s.store().add_track_to(s.store().sets_folder() / "other", read->track, read->audio);
  }));
}

// A render holds the busy flag from its start to its end: an addition in
// between is refused, the same addition afterwards goes in. The set plays a
// five-minute track, so the render lasts far longer than the requests sent
// once it holds the flag (and only longer on a loaded machine).
TEST(SetRoutes, AnAdditionDuringARenderIsRefusedAsBusy) {
  SetRoutesStudio s;
  s.open_demo();
  const std::string long_track = s.home() + "/Long.wav";
  ASSERT_TRUE(sorvani::testing::sox(
      {"-n", "-r", "8000", "-c", "1", long_track, "synth", "300", "sine", "300"}));
  ASSERT_EQ(set_routes_call(s, "POST", "/api/app/set/tracks", "{\"path\": \"" + long_track + "\"}").status,
            200);
  ASSERT_EQ(set_routes_call(
                s, "PUT", "/api/app/set/tracks/long",
                R"({"tempo": 120, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})")
                .status,
            200);
  ASSERT_TRUE(s.store().write_mix_blocking(
      "tempo 120\ndeck a = \"Long.wav\"\nat bar 1 { a: start at a.intro }\n"));
  const std::string tone = s.home() + "/Tone.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "1", tone, "synth", "1", "sine", "300"}));

  std::future<HttpReply> render = std::async(std::launch::async, [&] {
    return set_routes_call(s, "POST", "/api/app/set/render", "{}");
  });
  for (int i = 0; i < 30000 && !s.busy().held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(s.busy().held());

  const std::string body = "{\"path\": \"" + tone + "\"}";
  HttpReply refused = set_routes_call(s, "POST", "/api/app/set/tracks", body);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body,
            "{\"error\":\"the set is busy reading a track or rendering; try again when it is done\"}");
  EXPECT_EQ(set_routes_call(s, "POST", "/api/app/set/render", "{}").status, 409);

  EXPECT_EQ(render.get().status, 200);
  EXPECT_FALSE(s.busy().held());
  EXPECT_EQ(set_routes_call(s, "POST", "/api/app/set/tracks", body).status, 200);
}

// A case sends "--- request" ("{token}" is the pairing token, "{home}" the
// studio's home) to a studio in "--- state": "none" (no set open), "open"
// (the demo set with its silent track, Silence.wav in the home), "busy"
// (the same, with the busy flag taken) or "remembered" (the same set closed,
// named in sets/.last as after a restart). The reply's status and body, the
// home written back as "{home}"; a WAV by its size, the set's state by name.
SORVANI_TEXT_CASES(SetRouteRefusals, "tests/lunvik/set_tracks/routes/cases/refusals",
                   [](const sorvani::testing::TextCase& c) {
  SetRoutesStudio s;
  const std::string state = c.lines("state").at(0);
  s.silence_wav();
  sorvani::testing::write_text(s.home() + "/notes.txt", "not audio\n");
  EXPECT_TRUE(sorvani::testing::sox(
      {"-n", "-r", "44100", "-c", "2", s.home() + "/Tone.wav", "synth", "1", "sine", "500"}));
  std::filesystem::create_directories(s.home() + "/folder.wav");
  EXPECT_EQ(::mkfifo((s.home() + "/pipe.wav").c_str(), 0600), 0);
  std::optional<live::SetBusyHold> hold;
  if (state != "none") s.open_demo_with_silence();
  if (state == "busy") hold.emplace(std::move(*s.busy().try_take()));
  // One deck more than a set may have.
  if (state == "crowded") EXPECT_TRUE(s.store().write_mix_blocking(decks_program(kDecksPastTheCeiling)));
  if (state == "remembered") {
    EXPECT_TRUE(s.studio.run([&] { return s.store().close(); }));
    EXPECT_TRUE(live::remember_last_set(s.store().sets_folder(), "demo"));
  }

  std::string request = c.text("request");
  for (std::size_t at; (at = request.find("{home}")) != std::string::npos;) {
    request.replace(at, 6, s.home());
  }
  const HttpReply reply = sorvani::testing::http_exchange(
      s.studio.port(), sorvani::testing::request_from_text(request, sorvani::testing::kStudioToken));
  std::string body = reply.body;
  for (std::size_t at; (at = body.find(s.home())) != std::string::npos;) {
    body.replace(at, s.home().size(), "{home}");
  }
  const std::string type(reply.headers.get("Content-Type").value_or(""));
  if (reply.status == 200 && type == "audio/wav") {
    body = "audio/wav of " + std::to_string(body.size()) + " bytes";
  } else if (reply.status == 200 && !body.starts_with("{\"peaks\"")) {
    body = "the open set's state";  // the set state reply has tests of its own
  }
  return sorvani::testing::Outputs{{"status", std::to_string(reply.status) + "\n"},
                                   {"body", body + "\n"}};
});

}  // namespace
}  // namespace sorvani::set_tracks

namespace sorvani::set_tracks {
namespace {

// A track of `seconds` seconds read into the open set "demo" as "tone",
// intro at bar 1, and `decks` decks all playing it from bar 1.
void set_routes_play_decks(SetRoutesStudio& s, int seconds, std::size_t decks) {
  s.open_demo();
  const std::string tone = s.home() + "/Tone.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth",
                                     std::to_string(seconds), "sine", "440", "gain", "-30"}));
  ASSERT_EQ(set_routes_call(s, "POST", "/api/app/set/tracks", "{\"path\": \"" + tone + "\"}").status, 200);
  ASSERT_EQ(set_routes_call(s, "PUT", "/api/app/set/tracks/tone",
                            R"({"tempo": 120, "first_beat": 0, "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})")
                .status,
            200);
  std::string program = "tempo 120\n";
  std::string starts;
  for (std::size_t d = 0; d < decks; ++d) {
    const std::string deck = "d" + std::to_string(d);
    program += "deck " + deck + " = \"Tone.wav\"\n";
    starts += " " + deck + ": start at " + deck + ".intro";
  }
  ASSERT_TRUE(s.store().write_mix_blocking(program + "at bar 1 {" + starts + " }\n"));
}

std::vector<std::string> set_routes_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// While a render is under way its bounce is a temporary file beside the
// numbered name, which the route does not serve: a render killed there
// leaves what the leftovers sweep removes, never a half bounce under a
// bounce's name. The set plays a five-minute track, so the render is still
// writing when its temporary is first seen.
TEST(SetRoutes, ABounceTakesItsNameOnlyOnceItIsWhole) {
  SetRoutesStudio s;
  set_routes_play_decks(s, 300, 1);
  const std::filesystem::path bounces = s.store().sets_folder() / "demo" / "bounces";
  std::future<HttpReply> render = std::async(std::launch::async, [&] {
    return set_routes_call(s, "POST", "/api/app/set/render", "{}");
  });
  std::vector<std::string> during;
  for (int i = 0; i < 30000 && during.empty(); ++i) {
    during = set_routes_names(bounces);
    if (during.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during.front().starts_with(".r0001.wav.tmp-")) << during.front();
  const HttpReply half = sorvani::testing::curl(
      s.studio.url("/api/app/set/bounce?file=r0001.wav&t=" + std::string(sorvani::testing::kStudioToken)));
  EXPECT_EQ(half.status, 404) << half.body.size() << " bytes served while the render wrote them";
  ASSERT_EQ(render.get().status, 200);
  EXPECT_EQ(set_routes_names(bounces), (std::vector<std::string>{"r0001.json", "r0001.wav"}));
}

std::size_t set_routes_resident_anon_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Renders of a set of 64 decks take memory by the deck and free it at
// their end; what the allocator kept of it goes back to the system, so a
// run of renders leaves the studio's own memory where it was. (Kept, each
// render after the first left some 70 MB more behind.)
TEST(SetRoutes, RendersGiveTheirMemoryBack) {
  SetRoutesStudio s;
  set_routes_play_decks(s, 20, mix::kMostDecks);
  ASSERT_EQ(set_routes_call(s, "POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 9})").status, 200);
  const std::size_t after_first = set_routes_resident_anon_kib();
  for (int render = 0; render < 6; ++render) {
    ASSERT_EQ(set_routes_call(s, "POST", "/api/app/set/render", R"({"from_bar": 1, "to_bar": 9})").status, 200);
  }
  const std::size_t after_seven = set_routes_resident_anon_kib();
  EXPECT_LT(after_seven, after_first + 32 * 1024) << after_first << " KiB after one render, " << after_seven
                                                  << " KiB after seven";
}

}  // namespace
}  // namespace sorvani::set_tracks
