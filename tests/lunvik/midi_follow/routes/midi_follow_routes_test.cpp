// The transport and preview routes and the follower over real sockets, with
// the MIDI output on a recording port; the messages that reach the port
// decoded by mido, a MIDI parser of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_play/support/live_duo.h"
#include "lunvik/midi/routes/midi_routes.h"
#include "lunvik/midi_follow/support/midi_studio.h"
#include "server/state/helpers.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::testing {
namespace {

// How late a port thread may send one message on a loaded machine: it
// waits for the processor like any thread (seen: over 200 ms while seven
// builds ran). Far less than the 1.5 s a clock taken the wrong way (or not
// at all) would be off by.
constexpr std::int64_t kPortWakeAllowanceMs = 750;

// One studio for every route case; each case starts from the set "beat"
// with its own mix, open, and a stopped transport.
MidiStudio& route_cases_studio() {
  static MidiStudio* studio = new MidiStudio(MidiStudioOptions{});
  return *studio;
}

void reset_route_cases_studio(MidiStudio& midi) {
  midi.request("POST", "/api/app/midi/transport", R"({"playing": false})");
  midi.write_mix(kBeatMix);
  Result<SetFile> opened = midi.studio().state().subsystems.get<live::SetStore>().open_blocking("beat");
  EXPECT_TRUE(opened);
}

std::string unescape_lines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The reply as a case shows it: the status and the body, but of a MIDI
// status reply only whether a schedule is in force (the rest follows the
// port and the thread).
std::string route_reply_line(const HttpReply& reply) {
  json::TextReader reader(reply.body);
  json::Value value;
  if (reply.status == 200 && reader.parse_value_as_written(value) && reader.finish() &&
      value.find("ports") && value.find("playing")) {
    return "200 playing=" + std::string(value.find("playing")->as_bool() ? "true" : "false");
  }
  return std::to_string(reply.status) + " " + reply.body;
}

// Steps, one a line:
//   GET <target> | POST <target> <body>   a request with the token
//   GET! <target>                         the same without it
//   mix <text with \n>                    replaces the set's set.mix
//   close                                 closes the set
Outputs run_route_case(const TextCase& c) {
  MidiStudio& midi = route_cases_studio();
  reset_route_cases_studio(midi);
  std::string replies;
  for (const std::string& step : c.lines("steps")) {
    const std::size_t space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    if (verb == "mix") {
      midi.write_mix(unescape_lines(rest));
    } else if (verb == "close") {
      auto store = midi.studio().state().subsystems.share<live::SetStore>();
      (void)midi.studio().run([store] { return store->close(); });
    } else if (verb == "GET!") {
      replies += route_reply_line(call(midi.studio().port(), "GET", rest)) + "\n";
    } else if (verb == "POST") {
      const std::size_t body_at = rest.find(' ');
      replies += route_reply_line(midi.request("POST", rest.substr(0, body_at),
                                               body_at == std::string::npos ? "" : rest.substr(body_at + 1))) +
                 "\n";
    } else {
      replies += route_reply_line(midi.request(verb, rest)) + "\n";
    }
  }
  return {{"replies", replies}};
}

// The recorded messages as mido reads them, a run of equal messages
// written once with its count.
std::string mido_decoded(const std::vector<midi::RecordedMessage>& messages) {
  TempFolder scratch;
  const std::string file = scratch.file("messages.hex");
  std::ofstream(file) << recorded_hex_lines(messages);
  const std::string script = std::string(source_dir()) + "/tests/lunvik/midi_follow/routes/mido_decode.py";
  const ProgramOutput run = run_program_output({"/usr/bin/python3", script, file});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Plays the set from bar 1 through the transport route, lets it run to its
// end and one second past it (the clock pulses run on so far), stops it,
// and decodes everything the port received.
Outputs run_played_set(const TextCase& c) {
  MidiStudio midi;
  midi.write_mix(c.text("mix"));
  midi.request("POST", "/api/app/midi/transport", R"({"playing": false})");
  // Far enough ahead that the schedule is made before bar 1 sounds: the
  // first schedule then starts at bar 1 with Start.
  const std::int64_t at_ms = midi_now_ms() + 1500;
  const HttpReply played = midi.request(
      "POST", "/api/app/midi/transport",
      R"({"playing": true, "bar": 1, "at_ms": )" + std::to_string(at_ms) + "}");
  EXPECT_EQ(route_reply_line(played), "200 playing=true") << played.body;
  auto stopped = [&] {
    for (const midi::RecordedMessage& m : midi.port().messages()) {
      if (m.bytes == midi::Bytes{0xFC}) return true;
    }
    return false;
  };
  EXPECT_TRUE(midi_wait_until(stopped, 30)) << "no Stop at the set's end";
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  const std::size_t with_stop_bytes = midi.port().messages().size() + 9;
  const HttpReply ended = midi.request("POST", "/api/app/midi/transport", R"({"playing": false})");
  EXPECT_EQ(route_reply_line(ended), "200 playing=false") << ended.body;
  EXPECT_TRUE(midi_wait_until([&] { return midi.port().messages().size() >= with_stop_bytes; }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {{"decoded", mido_decoded(midi.port().messages())}};
}

TEST(MidiFollowRoutes, ASetEventReschedulesAndOtherKindsDoNot) {
  MidiStudio midi;
  // Stored without a reschedule: only the follower can act on it.
  midi.out().transport.set(midi::MidiTransport{true, 1, midi_now_ms() + 60'000});
  for (const char* kind : {"set-progress", "Set", "live-sessions"}) {
    server::broadcast_event(midi.studio().state(), server::studio_event(kind));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(midi.out().clock.copy().active) << "an event of another kind rescheduled";
  server::broadcast_event(midi.studio().state(), server::studio_event("set"));
  EXPECT_TRUE(midi_wait_until([&] { return midi.out().clock.copy().active; }));
}

TEST(MidiFollowRoutes, AStopAfterAScheduleSendsTheStopBytesOnce) {
  MidiStudio midi;
  const std::int64_t at_ms = midi_now_ms() + 60'000;
  const HttpReply played = midi.request("POST", "/api/app/midi/transport",
                                        R"({"playing": true, "bar": 1, "at_ms": )" + std::to_string(at_ms) + "}");
  EXPECT_EQ(route_reply_line(played), "200 playing=true");
  for (int i = 0; i < 2; ++i) {
    const HttpReply stopped = midi.request("POST", "/api/app/midi/transport", R"({"playing": false})");
    EXPECT_EQ(route_reply_line(stopped), "200 playing=false");
  }
  EXPECT_TRUE(midi_wait_until([&] { return midi.port().messages().size() >= 9; }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorded_hex_lines(midi.port().messages()),
            "FC\nB0 7B 00\nB1 7B 00\nB2 7B 00\nB3 7B 00\nB4 7B 00\nB5 7B 00\nB6 7B 00\nB7 7B 00\n");
}

struct GuestRecording {
  std::int64_t offset_ms = 0;
  std::int64_t rtt_ms = 0;
  std::vector<std::pair<std::int64_t, std::string>> messages;  // steady ns, hex
};

GuestRecording read_guest_recording(const std::string& path) {
  GuestRecording recording;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  long long offset = 0;
  long long rtt = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "offset_ms %lld rtt_ms %lld", &offset, &rtt), 2) << line;
  recording.offset_ms = offset;
  recording.rtt_ms = rtt;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    recording.messages.emplace_back(std::stoll(line.substr(0, space)), line.substr(space + 1));
  }
  return recording;
}

// The master here, the guest a process of its own whose wall clock runs
// 1.5 s ahead (faketime; the steady clock is left alone, so both ports'
// stamps count on one clock). Both follow the one record: every message
// scheduled before the stop goes out at the same real moment, within what
// the guest's clock measurement leaves open (half its round trip and the
// millisecond of its readings): the median gap over every message, while
// a single message may go out late by as long as a busy machine takes to
// wake a thread.
TEST(MidiFollowLive, MasterAndGuestSendEachMessageAtTheSameMoment) {
  MidiStudioOptions options;
  options.open_set = false;
  MidiStudio master(options);
  make_dusk_set(master.studio());
  ASSERT_EQ(live_call(master.studio(), "POST", "/api/app/live/host", R"({"addr": "127.0.0.1:0"})").status, 200);
  const HttpReply invited = live_call(master.studio(), "POST", "/api/app/live/invite", R"({"name": "ana"})");
  ASSERT_EQ(invited.status, 200) << invited.body;
  json::TextReader reader(invited.body);
  json::Value invite;
  ASSERT_TRUE(reader.parse_value_as_written(invite) && reader.finish() && invite.find("invite"));

  TempFolder scratch;
  const std::string out = scratch.file("guest.txt");
  const std::string guest_program =
      std::string(binary_dir()) + "/components/tests/lunvik/midi_follow/guest/midi_follow_guest";
  PortProgram guest({"/usr/bin/env", "FAKETIME_DONT_FAKE_MONOTONIC=1", "faketime", "-f", "+1.5s", guest_program,
                     invite.find("invite")->as_string(), out},
                    "the guest studio");

  // The play sounds 3 s after it is asked for; the stop comes a bar and a
  // half (120 BPM) into the set.
  ASSERT_EQ(live_call(master.studio(), "POST", "/api/app/live/play", "{}").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000 + 3000));
  const std::int64_t stop_asked = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
  ASSERT_EQ(live_call(master.studio(), "POST", "/api/app/live/stop", "{}").status, 200);
  ASSERT_TRUE(midi_wait_until([&] { return std::filesystem::exists(out); }, 60)) << "the guest wrote nothing";

  const GuestRecording guest_side = read_guest_recording(out);
  std::vector<midi::RecordedMessage> master_side;
  for (const midi::RecordedMessage& m : master.port().messages()) {
    if (m.steady_ns < stop_asked) master_side.push_back(m);
  }
  ASSERT_GT(master_side.size(), 100u) << "the master sent too little before the stop";
  ASSERT_GE(guest_side.messages.size(), master_side.size());
  EXPECT_LE(std::llabs(guest_side.offset_ms + 1500), (guest_side.rtt_ms + 1) / 2 + 1);
  // Signed: guest minus master, per message.
  std::vector<std::int64_t> gaps_ns;
  for (std::size_t i = 0; i < master_side.size(); ++i) {
    const auto& [guest_ns, guest_hex] = guest_side.messages[i];
    ASSERT_EQ(guest_hex, midi::midi_bytes_text(master_side[i].bytes)) << "message " << i;
    gaps_ns.push_back(guest_ns - master_side[i].steady_ns);
  }
  std::vector<std::int64_t> sorted = gaps_ns;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t median_ns = sorted[sorted.size() / 2];
  // The clock's tolerance: half the measurement's round trip and the
  // millisecond of its readings, and the millisecond within which each
  // side's thread sends a message that fell due.
  const std::int64_t clock_tolerance_ns = ((guest_side.rtt_ms + 1) / 2 + 1 + 1) * 1'000'000;
  EXPECT_LE(std::llabs(median_ns), clock_tolerance_ns)
      << "median gap " << median_ns / 1000 << " us over " << gaps_ns.size() << " messages; round trip "
      << guest_side.rtt_ms << " ms";
  // A single message may go out late by as long as a busy machine keeps a
  // thread waiting; the median above is what the clocks decide.
  EXPECT_LE(std::llabs(sorted.front()), kPortWakeAllowanceMs * 1'000'000) << "earliest gap";
  EXPECT_LE(std::llabs(sorted.back()), kPortWakeAllowanceMs * 1'000'000) << "latest gap";
}

}  // namespace
}  // namespace sorvani::testing

SORVANI_TEXT_CASES(MidiTransportRoute, "tests/lunvik/midi_follow/routes/cases/transport",
                   sorvani::testing::run_route_case);
SORVANI_TEXT_CASES(MidiPreviewRoute, "tests/lunvik/midi_follow/routes/cases/preview",
                   sorvani::testing::run_route_case);
SORVANI_TEXT_CASES(MidiPlayedSet, "tests/lunvik/midi_follow/routes/cases/mido",
                   sorvani::testing::run_played_set);
