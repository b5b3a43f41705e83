// GET and PUT /api/app/midi on a studio served on a loopback port, over
// the recording port; the requests are real HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/fs/fs.h"
#include "base/json/value.h"
#include "daw/project/session_store.h"
#include "lunvik/midi/mapping.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/recording_port.h"
#include "lunvik/midi/settings_store.h"
#include "midi_test_support.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::midi {
namespace {

using sorvani::testing::TestStudio;

// A studio whose MIDI output runs over a recording port listing
// "Recording Port" and "Second Port".
struct MidiStudioRig {
  sorvani::testing::TempFolder home;
  std::shared_ptr<RecordingBackend> port = std::make_shared<RecordingBackend>(
      RecordingOptions{{"Recording Port", "Second Port"}, std::nullopt, std::nullopt, false, std::nullopt});
  std::shared_ptr<MidiOut> out;
  std::unique_ptr<TestStudio> studio;

  MidiStudioRig() {
    out = start_midi_out(home.path(), port);
    sorvani::testing::TestStudioOptions options;
    options.home = home.path();
    options.subsystems.add(out);
    studio = std::make_unique<TestStudio>(std::move(options));
  }

  sorvani::testing::HttpReply request(std::string_view method, std::string_view body = {},
                                      bool with_token = true) {
    const std::string headers = with_token ? sorvani::testing::json_headers()
                                           : std::string("Content-Type: application/json\r\n");
    if (method == "GET") return sorvani::testing::call(studio->port(), "GET", "/api/app/midi", headers);
    return sorvani::testing::call(studio->port(), method, "/api/app/midi", headers, body);
  }
};

// Each step is "GET", "PUT <body>", "PUT-NO-TOKEN <body>" or
// "PUT-TEXT <body>" (no JSON content type); each reply is written as
// "<status> <body>".
SORVANI_TEXT_CASES(MidiRoutes, "tests/lunvik/midi/cases/routes",
                   [](const sorvani::testing::TextCase& c) {
                     MidiStudioRig rig;
                     std::string replies;
                     for (const std::string& line : c.lines("requests")) {
                       if (line.empty()) continue;
                       const std::size_t blank = line.find(' ');
                       const std::string verb = line.substr(0, blank);
                       const std::string body = blank == std::string::npos ? "" : line.substr(blank + 1);
                       sorvani::testing::HttpReply reply;
                       if (verb == "GET") reply = rig.request("GET");
                       if (verb == "PUT") reply = rig.request("PUT", body);
                       if (verb == "PUT-NO-TOKEN") reply = rig.request("PUT", body, false);
                       if (verb == "PUT-TEXT") {
                         reply = sorvani::testing::call(rig.studio->port(), "PUT", "/api/app/midi",
                                                        sorvani::testing::bearer(), body);
                       }
                       replies += std::to_string(reply.status) + " " + reply.body + "\n";
                     }
                     return sorvani::testing::Outputs{{"replies", replies}};
                   });

TEST(MidiSettingsRoute, APutIsStoredAndReadAtTheNextStart) {
  MidiStudioRig rig;
  const auto reply = rig.request("PUT", R"({"port": "Second Port", "map": {"first_channel": 3}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string text = fs::read_file(rig.home.path() / ".sorvani" / "midi.json").value();
  json::ReadResult<Settings> stored = read_json_text<Settings>(text);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value().port, "Second Port");
  EXPECT_EQ(stored.value().map.first_channel, 3);
  auto next = start_midi_out(rig.home.path(), rig.port);
  ASSERT_TRUE(testing::eventually([&] { return next->commands->settled(); }));
  EXPECT_EQ(next->settings.copy().port, "Second Port");
  EXPECT_EQ(next->status->copy().open, "Second Port");
}

// A settings file the disk refuses: the new settings are in force (the
// next status shows them) but the reply says they were not saved (409: a
// folder holds the file's name).
TEST(MidiSettingsRoute, AFailedSaveIsRefusedAndKeepsTheSettingsInForce) {
  MidiStudioRig rig;
  std::filesystem::create_directories(rig.home.path() / ".sorvani" / "midi.json" / "in-the-way");
  const auto reply = rig.request("PUT", R"({"port": "Recording Port", "map": {"gain": 9}})");
  EXPECT_EQ(reply.status, 409);
  EXPECT_NE(reply.body.find("could not be saved"), std::string::npos) << reply.body;
  EXPECT_EQ(rig.out->settings.copy().map.gain, 9);
  ASSERT_TRUE(testing::eventually([&] { return rig.out->commands->settled(); }));
  EXPECT_EQ(rig.out->status->copy().open, "Recording Port");
}

// While a schedule is in force, a PUT stops it on the port still open,
// with the channels the old map used, before any port change.
TEST(MidiSettingsRoute, APutWhilePlayingSilencesTheOldChannelsFirst) {
  MidiStudioRig rig;
  ASSERT_EQ(rig.request("PUT", R"({"port": "Recording Port", "map": {"first_channel": 14}})").status, 200);
  rig.out->clock.set(ScheduledClock{true, 1.0, wall_clock_ms()});
  const std::size_t before = rig.port->messages().size();
  const auto reply = rig.request("PUT", R"({"port": "Second Port"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("playing":false)"), std::string::npos) << reply.body;
  ASSERT_TRUE(testing::eventually([&] { return rig.out->commands->settled(); }));
  std::string sent;
  const auto messages = rig.port->messages();
  for (std::size_t i = before; i < messages.size() && i < before + 9; ++i) {
    sent += messages[i].port + ": " + midi_bytes_text(messages[i].bytes) + "\n";
  }
  EXPECT_EQ(sent,
            "Recording Port: FC\n"
            "Recording Port: BD 7B 00\nRecording Port: BE 7B 00\nRecording Port: BF 7B 00\n"
            "Recording Port: B0 7B 00\nRecording Port: B1 7B 00\nRecording Port: B2 7B 00\n"
            "Recording Port: B3 7B 00\nRecording Port: B4 7B 00\n");
}

// midi.json written through the project file route is in force at once,
// as a PUT of the settings route is: the output opens the new port and the
// status shows the new map, with no restart. The project lies in the home
// and reaches the file by a link inside it, a spelling the route lets
// through; the file keeps the producer's text.
TEST(MidiSettingsFile, AWriteThroughTheFileRouteIsInForceAtOnce) {
  sorvani::testing::TempFolder home;
  const std::filesystem::path file = home.path() / ".sorvani" / "midi.json";
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_directories(home.path() / "links");
  std::filesystem::create_symlink("../.sorvani/midi.json", home.path() / "links" / "midi.json");
  ASSERT_TRUE(save_midi_settings(file, Settings{}));
  auto port = std::make_shared<RecordingBackend>(
      RecordingOptions{{"Recording Port", "Second Port"}, std::nullopt, std::nullopt, false, std::nullopt});
  std::shared_ptr<MidiOut> out = start_midi_out(home.path(), port);
  sorvani::testing::TestStudioOptions options;
  options.home = home.path();
  options.subsystems.add(out);
  options.project = std::make_shared<project::Project>(
      project::Project{"home", home.path(), sorvani::testing::sample_session("home")});
  TestStudio studio(std::move(options));

  const std::string text = R"({"port": "Second Port", "map": {"first_channel": 3}})";
  const auto reply = sorvani::testing::call(
      studio.port(), "PUT", "/api/app/file", sorvani::testing::json_headers(),
      R"({"path":"links/midi.json","source":)" + json::write_value_compact(json::Value(text)) + "}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(fs::read_file(file).value(), text);
  EXPECT_EQ(out->settings.copy().port, "Second Port");
  EXPECT_EQ(out->settings.copy().map.first_channel, 3);
  ASSERT_TRUE(testing::eventually([&] { return out->commands->settled(); }));
  EXPECT_EQ(out->status->copy().open, "Second Port");
  const auto status =
      sorvani::testing::call(studio.port(), "GET", "/api/app/midi", sorvani::testing::bearer());
  EXPECT_NE(status.body.find(R"("open":"Second Port")"), std::string::npos) << status.body;
}

// This machine has no ALSA sequencer (no /dev/snd): the studio's own
// backend cannot list ports and the status says so instead of failing.
TEST(MidiStatusRoute, WithoutASequencerThePortsErrorIsShown) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
  TestStudio studio;
  const auto reply =
      sorvani::testing::call(studio.port(), "GET", "/api/app/midi", sorvani::testing::bearer());
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("ports":[],"ports_error":")"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace sorvani::midi
