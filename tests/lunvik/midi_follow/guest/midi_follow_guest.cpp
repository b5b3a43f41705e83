// A guest studio for the master and guest MIDI test, as a process of its
// own (the test runs it under faketime):
//
//   midi_follow_guest <invite> <out file>
//
// joins the master's live set with the invite, its MIDI output on a
// recording port, and once it has measured the master's clock prints the
// port it serves on (the first line the test waits for). When its record
// holds a stop after a play it waits a second more, then writes
// "offset_ms <n> rtt_ms <n>" and every message its port received as
// "<steady ns> <hex bytes>", one a line, to the out file (whole, by a
// rename) and ends. Exit 1 when it could not join or nothing stopped in time.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "base/json/value.h"
#include "lunvik/live_play/support/live_duo.h"
#include "lunvik/midi_follow/support/midi_studio.h"

namespace {

using namespace sorvani;
using namespace sorvani::testing;

bool midi_guest_saw_stop(TestStudio& studio) {
  bool played = false;
  for (const Entry& entry : live_entries(studio)) {
    if (std::holds_alternative<ActPlay>(entry.act)) played = true;
    if (played && std::holds_alternative<ActStop>(entry.act)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: midi_follow_guest <invite> <out file>\n");
    return 2;
  }
  MidiStudioOptions options;
  options.open_set = false;
  MidiStudio guest(options);
  json::Value::Object join;
  join.emplace("invite", json::Value(std::string(argv[1])));
  const HttpReply joined = live_call(guest.studio(), "POST", "/api/app/live/join",
                                     json::write_value_compact(json::Value(std::move(join))));
  if (joined.status != 200) {
    std::fprintf(stderr, "join: %d %s\n", joined.status, joined.body.c_str());
    return 1;
  }
  // Measured once the offset moved: the wall clock here runs 1.5 s ahead.
  if (!midi_wait_until([&] { return live_clock(guest.studio()).second > 0 || live_clock(guest.studio()).first != 0; },
                       30)) {
    std::fprintf(stderr, "no clock measurement\n");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(guest.studio().port()));
  std::fflush(stdout);
  if (!midi_wait_until([&] { return midi_guest_saw_stop(guest.studio()); }, 90)) {
    std::fprintf(stderr, "the set never stopped\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto [offset, rtt] = live_clock(guest.studio());
  const std::string out = argv[2];
  {
    std::ofstream file(out + ".part");
    file << "offset_ms " << offset << " rtt_ms " << rtt << "\n";
    for (const midi::RecordedMessage& m : guest.port().messages()) {
      file << m.steady_ns << " " << midi::midi_bytes_text(m.bytes) << "\n";
    }
  }
  std::filesystem::rename(out + ".part", out);
  return 0;
}
