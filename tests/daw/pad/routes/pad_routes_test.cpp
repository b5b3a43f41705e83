// The pad routes over real sockets: a print and its undo leave session.json
// and the track's audio as they were, byte for byte; the refusals are in
// cases/refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/fs/fs.h"
#include "base/json/value.h"
#include "daw/pad/audio_file.h"
#include "daw/pad/history.h"
#include "daw/project/session_file.h"
#include "support/files.h"
#include "support/programs.h"
#include "daw/project/session_store.h"
#include "records/session.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::pad {
namespace {

using sorvani::testing::bearer;
using sorvani::testing::call;
using sorvani::testing::HttpReply;
using sorvani::testing::TestStudio;
using json::write_value_compact;
namespace stdfs = std::filesystem;

std::string read_whole(const stdfs::path& file) {
  auto bytes = fs::read_file(file);
  return bytes ? bytes.value() : std::string("<unreadable>");
}

// A session whose track "bass" plays a 2 s stereo float file at 48 kHz,
// from its offset 48000, kept beside the project.
Session pad_session(const stdfs::path& stems) {
  stdfs::create_directories(stems);
  const std::string file = (stems / "bass.wav").string();
  std::vector<float> old(2 * 96000);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = float(i % 100) / 200.0f;
  EXPECT_TRUE(write_new_float_wav(file, 2, 48000, old).ok());
  Session session;
  session.name = "demo";
  session.sample_rate = 48000;
  session.tempo = 120;
  Track track;
  track.id = "bass";
  track.name = "Bass";
  track.file = file;
  track.role = "other";
  track.colour = "#336699";
  track.offset = 48000;
  track.frames = 96000;
  track.channels = 2;
  session.tracks.push_back(track);
  return session;
}

json::Value parse(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? value.value() : json::Value();
}

TEST(PadRoutes, APrintAndItsUndoLeaveTheSessionAndAudioAsTheyWere) {
  TestStudio studio;
  const Session session = pad_session(studio.home() / "stems");
  studio.open_directly("demo", session);
  const stdfs::path dir = studio.projects() / "demo";
  const std::string session_before = read_whole(project::session_file(dir));
  const std::string audio_before = read_whole(session.tracks[0].file);

  // A 16-bit stereo file made by sox: 0.25 s of a sine at half scale.
  const stdfs::path upload = studio.home() / "take.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", upload.string(),
                                     "synth", "0.25", "sine", "440", "vol", "0.5"}));
  const std::string wav = read_whole(upload);

  HttpReply first = call(studio.port(), "POST", "/api/app/pad/print?track=bass&start=96000&note=first",
                         bearer(), wav);
  ASSERT_EQ(first.status, 200) << first.body;
  json::Value reply = parse(first.body);
  json::Value& print = reply["print"];
  EXPECT_EQ(write_value_compact(print["span"]), "[96000,108000]");
  EXPECT_EQ(print["clips"].as_unsigned(), 3u);
  EXPECT_NEAR(print["peak"].as_number(), 0.5, 0.01);
  EXPECT_EQ(write_value_compact(reply["session"]["tracks"].as_array()[0]["file"]),
            write_value_compact(print["file"]));
  EXPECT_EQ(studio.take_events(),
            (std::vector<std::string>{R"({"kind":"session"})", R"({"kind":"file"})"}));

  HttpReply second = call(studio.port(), "POST", "/api/app/pad/print?track=bass&start=0", bearer(), wav);
  ASSERT_EQ(second.status, 200) << second.body;
  HttpReply listed = call(studio.port(), "GET", "/api/app/pad/history", bearer());
  ASSERT_EQ(listed.status, 200);
  json::Value history = parse(listed.body);
  std::vector<json::Value>& entries = history.as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["note"].as_string(), "first");
  EXPECT_EQ(entries[1]["note"].as_string(), "");
  EXPECT_EQ(write_value_compact(entries[1]["span"]), "[0,12000]");
  studio.take_events();

  HttpReply undo = call(studio.port(), "POST", "/api/app/pad/undo", bearer(), "{}");
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(write_value_compact(parse(undo.body)["undone"]), write_value_compact(entries[1]));
  EXPECT_EQ(studio.take_events(), std::vector<std::string>{R"({"kind":"session"})"});
  undo = call(studio.port(), "POST", "/api/app/pad/undo", bearer());
  ASSERT_EQ(undo.status, 200) << undo.body;

  EXPECT_EQ(read_whole(project::session_file(dir)), session_before);
  EXPECT_EQ(read_whole(session.tracks[0].file), audio_before);
  EXPECT_EQ(call(studio.port(), "GET", "/api/app/pad/history", bearer()).body, "[]");
  undo = call(studio.port(), "POST", "/api/app/pad/undo", bearer());
  EXPECT_EQ(undo.status, 409);
  EXPECT_EQ(undo.body, R"({"error":"nothing printed to undo"})");
  // Printed files stay after their undo.
  EXPECT_TRUE(fs::is_file(print["file"].as_string()));
}

// A take is written down as a program in the takes folder and printed into
// its track; a program file prints through the keltra route into a new
// track; the pad's undo takes both back.
TEST(PadRoutes, TakesAndProgramsPrintAndUndo) {
  TestStudio studio;
  const Session session = pad_session(studio.home() / "stems");
  studio.open_directly("demo", session);
  const stdfs::path dir = studio.projects() / "demo";
  const std::string session_before = read_whole(project::session_file(dir));
  const std::string json = "Content-Type: application/json\r\n";

  const std::string take_body =
      R"({"track":"bass","from_bar":2,"to_bar":2,"moves":[)"
      R"({"program":0,"p":0,"x":0.5,"y":0.5,"touch":1},)"
      R"({"program":0,"p":48000,"x":0.2,"y":0.5,"touch":0}]})";
  HttpReply take = call(studio.port(), "POST", "/api/app/pad/take", bearer() + json, take_body);
  ASSERT_EQ(take.status, 200) << take.body;
  json::Value reply = parse(take.body);
  EXPECT_EQ(reply["file"].as_string(), "keltra/takes/bass-1.klx");
  EXPECT_EQ(read_whole(dir / "keltra" / "takes" / "bass-1.klx"), reply["source"].as_string());
  EXPECT_EQ(write_value_compact(reply["print"]["span"]), "[96000,192000]");
  EXPECT_EQ(studio.take_events(),
            (std::vector<std::string>{R"({"kind":"session"})",
                                      R"({"kind":"file","path":"keltra/takes/bass-1.klx"})"}));

  stdfs::create_directories(dir / "keltra");
  sorvani::testing::write_text(dir / "keltra" / "echo.klx",
                               "floor 0.01\n"
                               "construct echo_lead from track(bass) into new bars 1 to 1 {\n"
                               "  stage d := delay(beats: 0.25#0.001, feedback: 0.5#0.01)\n"
                               "}\n");
  HttpReply printed = call(studio.port(), "POST", "/api/app/keltra/print", bearer() + json,
                           R"({"path":"keltra/echo.klx"})");
  ASSERT_EQ(printed.status, 200) << printed.body;
  json::Value keltra = parse(printed.body);
  const std::vector<json::Value>& tracks = keltra["session"]["tracks"].as_array();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(write_value_compact(*tracks[1].find("id")), write_value_compact(keltra["print"]["track"]));
  EXPECT_EQ(write_value_compact(keltra["print"]["span"]), "[0,96000]");

  ASSERT_EQ(call(studio.port(), "POST", "/api/app/pad/undo", bearer()).status, 200);
  ASSERT_EQ(call(studio.port(), "POST", "/api/app/pad/undo", bearer()).status, 200);
  EXPECT_EQ(read_whole(project::session_file(dir)), session_before);
  EXPECT_TRUE(fs::is_file(dir / "keltra" / "takes" / "bass-1.klx")) << "the take's program stays";
}

// The print route opens a program as the file routes do: one behind a
// link that leads out of the project is refused unread, one behind a link
// inside it is read. link: "outside" or "inside", where the link to the
// program leads; answer: the status, and the reply when it refuses.
SORVANI_TEXT_CASES(PadProgramLinks, "tests/daw/pad/routes/cases/program_links",
                   [](const sorvani::testing::TextCase& c) {
                     TestStudio studio;
                     studio.open_directly("demo", pad_session(studio.home() / "stems"));
                     const stdfs::path keltra = studio.projects() / "demo" / "keltra";
                     sorvani::testing::TempFolder outside;
                     const std::string program =
                         "floor 0.01\n"
                         "construct echo_lead from track(bass) into new bars 1 to 1 {\n"
                         "  stage d := delay(beats: 0.25#0.001, feedback: 0.5#0.01)\n"
                         "}\n";
                     sorvani::testing::write_text(outside / "echo.klx", program);
                     sorvani::testing::write_text(keltra / "inside.klx", program);
                     if (c.lines("link").at(0) == "outside") {
                       stdfs::create_symlink(outside / "echo.klx", keltra / "linked.klx");
                     } else {
                       stdfs::create_symlink("inside.klx", keltra / "linked.klx");
                     }
                     const HttpReply reply =
                         call(studio.port(), "POST", "/api/app/keltra/print",
                              bearer() + "Content-Type: application/json\r\n",
                              R"({"path":"keltra/linked.klx"})");
                     std::string answer = std::to_string(reply.status);
                     if (reply.status != 200) answer += " " + reply.body;
                     return sorvani::testing::Outputs{{"answer", answer + "\n"}};
                   });

// A move of a program the pad does not have plays nothing and refuses
// nothing: the take is the one its other moves make.
TEST(PadRoutes, MovesOfProgramsThePadDoesNotHaveAddNothing) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string moves =
      R"({"program":0,"p":0,"x":0.5,"y":0.5,"touch":1},{"program":0,"p":48000,"x":0.2,"y":0.5,"touch":0})";
  auto take_source = [&](const std::string& extra) {
    TestStudio studio;
    studio.open_directly("demo", pad_session(studio.home() / "stems"));
    const std::string body =
        R"({"track":"bass","from_bar":2,"to_bar":2,"moves":[)" + moves + extra + "]}";
    const HttpReply take = call(studio.port(), "POST", "/api/app/pad/take", bearer() + json, body);
    EXPECT_EQ(take.status, 200) << extra << ": " << take.body;
    return take.status == 200 ? parse(take.body)["source"].as_string() : std::string();
  };
  const std::string plain = take_source("");
  ASSERT_FALSE(plain.empty());
  for (const char* extra : {R"(,{"program":12,"p":60000,"x":0.9,"y":0.9,"touch":1})",
                            R"(,{"program":-1,"p":60000,"x":0.9,"y":0.9,"touch":1})"})
    EXPECT_EQ(take_source(extra), plain) << extra;
}

// The source route plays what the track itself holds over the span: its
// file's frames where it plays them, silence elsewhere; the token may come
// as "t" for audio elements.
TEST(PadRoutes, TheSourceIsTheTracksOwnAudio) {
  TestStudio studio;
  const Session session = pad_session(studio.home() / "stems");
  studio.open_directly("demo", session);
  auto file = read_wav_floats(session.tracks[0].file);
  ASSERT_TRUE(file.ok());

  // The file starts at frame 48000: 10 silent frames, then its first 90.
  const std::string token(sorvani::testing::kStudioToken);
  HttpReply reply = call(studio.port(), "GET",
                         "/api/app/pad/source?track=bass&from=47990&to=48080&t=" + token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.get("content-type").value_or(""), "audio/wav");
  EXPECT_EQ(reply.headers.get("cache-control").value_or(""), "no-store");
  auto wav = decode_wav_bytes(reply.body, 120);
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  EXPECT_EQ(wav.value().channels, 2);
  EXPECT_EQ(wav.value().sample_rate, 48000u);
  std::vector<float> expected(20, 0.0f);
  expected.insert(expected.end(), file.value().samples.begin(), file.value().samples.begin() + 160);
  EXPECT_EQ(wav.value().samples, expected);
}

// A track whose channel count was never filled in is heard as one
// channel: its file's first.
TEST(PadRoutes, TheSourceOfATrackWithoutAChannelCountIsOneChannel) {
  TestStudio studio;
  Session session = pad_session(studio.home() / "stems");
  session.tracks[0].channels = 0;
  studio.open_directly("demo", session);
  auto file = read_wav_floats(session.tracks[0].file);
  ASSERT_TRUE(file.ok());
  HttpReply reply =
      call(studio.port(), "GET", "/api/app/pad/source?track=bass&from=48000&to=48010", bearer());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto wav = decode_wav_bytes(reply.body, 120);
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  EXPECT_EQ(wav.value().channels, 1);
  std::vector<float> first_channel;
  for (std::size_t i = 0; i < 10; ++i) first_channel.push_back(file.value().samples[2 * i]);
  EXPECT_EQ(wav.value().samples, first_channel);
}

// The bed is the rest of the mix over the span: with a second track "keys"
// beside "bass", the bed under bass is what keys plays there (centre pan,
// unity gain, no inserts), stereo and exactly the span long; two seconds
// of pre-roll change nothing for a plain track. Under the only track of a
// session the bed is silence of the full length.
TEST(PadRoutes, TheBedIsTheMixWithoutTheTrack) {
  TestStudio studio;
  Session session = pad_session(studio.home() / "stems");
  const std::string keys_file = (studio.home() / "stems" / "keys.wav").string();
  std::vector<float> keys_audio(2 * 48000 * 5);
  for (std::size_t i = 0; i < keys_audio.size(); ++i) keys_audio[i] = float(i % 37) / 100.0f - 0.18f;
  ASSERT_TRUE(write_new_float_wav(keys_file, 2, 48000, keys_audio).ok());
  Track keys = session.tracks[0];
  keys.id = "keys";
  keys.name = "Keys";
  keys.file = keys_file;
  keys.offset = 0;
  keys.frames = 48000 * 5;
  session.tracks.push_back(keys);
  studio.open_directly("demo", session);

  const std::string span = "&from=120000&to=120500";
  HttpReply bed = call(studio.port(), "GET", "/api/app/pad/bed?track=bass" + span, bearer());
  ASSERT_EQ(bed.status, 200) << bed.body;
  EXPECT_EQ(bed.headers.get("content-type").value_or(""), "audio/wav");
  EXPECT_EQ(bed.headers.get("cache-control").value_or(""), "no-store");
  HttpReply source = call(studio.port(), "GET", "/api/app/pad/source?track=keys" + span, bearer());
  ASSERT_EQ(source.status, 200) << source.body;
  auto bed_wav = decode_wav_bytes(bed.body, 120);
  auto keys_wav = decode_wav_bytes(source.body, 120);
  ASSERT_TRUE(bed_wav.ok() && keys_wav.ok());
  EXPECT_EQ(bed_wav.value().channels, 2);
  EXPECT_EQ(bed_wav.value().sample_rate, 48000u);
  ASSERT_EQ(bed_wav.value().samples.size(), 2u * 500);
  for (std::size_t i = 0; i < 1000; ++i)
    ASSERT_NEAR(bed_wav.value().samples[i], keys_wav.value().samples[i], 1e-6) << "sample " << i;

  // With the pad's track the only one, nothing plays under it.
  TestStudio alone;
  Session muted = pad_session(alone.home() / "stems");
  alone.open_directly("demo", muted);
  HttpReply silent = call(alone.port(), "GET", "/api/app/pad/bed?track=bass&from=0&to=96000", bearer());
  ASSERT_EQ(silent.status, 200) << silent.body;
  auto silent_wav = decode_wav_bytes(silent.body, 120);
  ASSERT_TRUE(silent_wav.ok());
  EXPECT_EQ(silent_wav.value().samples, std::vector<float>(2 * 96000, 0.0f));
}

// The browser's live pad module comes with the interface, from the table
// the build compiles into the studio.
TEST(PadRoutes, TheInterfaceCarriesThePadModule) {
  TestStudio studio;
  HttpReply reply = call(studio.port(), "GET", "/keltra-dsp.wasm");
  if (reply.status == 404 || reply.headers.get("content-type").value_or("").find("html") != std::string::npos)
    GTEST_SKIP() << "this build carries no browser interface or no wasm32 toolchain";
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get("content-type").value_or(""), "application/wasm");
  EXPECT_EQ(reply.body.substr(0, 4), std::string("\0asm", 4));
}

// The history line is written only once session.json holds the print: a
// session that cannot be saved leaves the history as it was.
TEST(PadRoutes, APrintWhoseSessionCannotBeSavedLeavesNoHistoryLine) {
  TestStudio studio;
  studio.open_directly("demo", pad_session(studio.home() / "stems"));
  const stdfs::path dir = studio.projects() / "demo";
  auto encoded = encode_wav_in_memory(2, 48000, std::vector<float>(200, 0.25f));
  ASSERT_TRUE(encoded.ok());
  // session.json replaced by a folder with something in it: the rename
  // of the saved session over it fails, whoever runs the test.
  const stdfs::path session_file = project::session_file(dir);
  stdfs::rename(session_file, dir / "session.kept");
  stdfs::create_directories(session_file / "inside");
  HttpReply reply = call(studio.port(), "POST", "/api/app/pad/print?track=bass&start=0", bearer(),
                         encoded.value());
  // A folder holds the session's name: the producer's to move away.
  EXPECT_EQ(reply.status, 409) << reply.body;
  EXPECT_EQ(studio.open_session()->tracks[0].file, (studio.home() / "stems" / "bass.wav").string())
      << "the open session did not take the print";
  EXPECT_TRUE(read_history(dir).empty());
}

// A case: `auth` ("bearer", "none", "query", or "wrong bearer and query"), `project` ("open" or
// "none"), `request` ("METHOD target"), `body` ("wav <rate> <channels>
// <frames>" made by the encoder, "text <bytes>", or "json <text>" sent as
// JSON), optionally `program`, written to keltra/song.klx of the project;
// outputs `status` and `reply`.
std::string body_of(const std::string& spec) {
  std::istringstream in(spec);
  std::string kind;
  in >> kind;
  if (kind == "wav") {
    // "wav <rate> <channels> <frames>", then optionally "level <sample>"
    // (every sample that value, 0.1 when not given), and "cut <bytes>": the
    // file's last bytes taken off, so its data ends part-way through.
    std::uint32_t rate = 0, channels = 0, frames = 0;
    in >> rate >> channels >> frames;
    float level = 0.1f;
    std::size_t cut_bytes = 0;
    for (std::string word, value; in >> word >> value;) {
      if (word == "level") level = std::stof(value);
      if (word == "cut") cut_bytes = std::stoul(value);
    }
    auto bytes = encode_wav_in_memory(std::uint16_t(channels), rate,
                                      std::vector<float>(std::size_t(channels) * frames, level));
    if (!bytes) return std::string();
    bytes.value().resize(bytes.value().size() - cut_bytes);
    return bytes.value();
  }
  std::string rest;
  std::getline(in, rest);
  return rest.empty() ? rest : rest.substr(1);
}

SORVANI_TEXT_CASES(PadRouteRefusals, "tests/daw/pad/routes/cases/refusals",
                   [](const sorvani::testing::TextCase& c) {
                     TestStudio studio;
                     if (c.text("project") == "open\n")
                       studio.open_directly("demo", pad_session(studio.home() / "stems"));
                     const std::string session_before =
                         read_whole(project::session_file(studio.projects() / "demo"));
                     std::istringstream request(c.text("request"));
                     std::string method, target;
                     request >> method >> target;
                     std::string headers;
                     if (c.text("auth") == "bearer\n") headers = bearer();
                     const std::string auth = c.text("auth");
                     if (auth == "query\n" || auth == "wrong bearer and query\n")
                       target += std::string("&t=") + std::string(sorvani::testing::kStudioToken);
                     if (auth == "wrong bearer and query\n") headers = bearer("tok_wrong");
                     const std::string* body_spec = c.find("body");
                     std::optional<std::string> body;
                     if (body_spec) body = body_of(*body_spec);
                     if (body_spec && body_spec->rfind("json ", 0) == 0)
                       headers += "Content-Type: application/json\r\n";
                     const stdfs::path project = studio.projects() / "demo";
                     if (const std::string* program = c.find("program")) {
                       stdfs::create_directories(project / "keltra");
                       sorvani::testing::write_text(project / "keltra" / "song.klx", *program);
                     }
                     const HttpReply reply = call(studio.port(), method, target, headers, body);
                     EXPECT_EQ(read_whole(project::session_file(studio.projects() / "demo")),
                               session_before);
                     EXPECT_FALSE(stdfs::exists(pad_folder(project)));
                     const stdfs::path takes = project / "keltra" / "takes";
                     EXPECT_TRUE(!stdfs::exists(takes) || stdfs::is_empty(takes)) << "no take program stays";
                     return sorvani::testing::Outputs{{"status", std::to_string(reply.status) + "\n"},
                                                      {"reply", reply.body + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::pad
