// The RtMidi path end to end where the kernel offers it: messages sent
// through the ALSA sequencer to the through port of snd-seq-dummy, read
// back by aseqdump (alsa-utils). Machines without a sequencer (no
// /dev/snd, as in containers) skip it and say why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/process/process.h"
#include "lunvik/midi/backend.h"

namespace sorvani::midi {
namespace {

// "Midi Through:Midi Through Port-0 14:0" gives "14:0".
std::string alsa_smoke_address(const std::string& name) { return name.substr(name.rfind(' ') + 1); }

TEST(MidiAlsaSmoke, TheThroughPortCarriesWhatRtMidiSends) {
  if (!std::filesystem::exists("/dev/snd/seq")) {
    GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
  }
  if (!process::find_on_path("aseqdump")) GTEST_SKIP() << "aseqdump (alsa-utils) is not installed";
  std::shared_ptr<MidiBackend> backend = make_rtmidi_backend();
  Result<std::vector<std::string>> ports = backend->list_outputs();
  ASSERT_TRUE(ports) << ports.error().message;
  std::size_t index = 0;
  while (index < ports->size() && (*ports)[index].find("Midi Through") == std::string::npos) ++index;
  if (index == ports->size()) GTEST_SKIP() << "snd-seq-dummy is not loaded (no Midi Through port)";
  const std::string name = (*ports)[index];

  process::RunOptions options;
  options.time_limit = std::chrono::milliseconds(1500);
  auto dump = std::async(std::launch::async, [&] {
    return process::run({"aseqdump", "-p", alsa_smoke_address(name)}, options);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // aseqdump subscribes
  Result<std::unique_ptr<MidiConnection>> connection = backend->open(index, name);
  ASSERT_TRUE(connection) << connection.error().message;
  const std::uint8_t note_on[] = {0x90, 0x3C, 0x64};
  const std::uint8_t gain[] = {0xB1, 0x07, 0x73};
  ASSERT_TRUE((*connection)->send(note_on));
  ASSERT_TRUE((*connection)->send(gain));
  (*connection)->reset_and_close();
  Result<process::RunResult> dumped = dump.get();
  ASSERT_TRUE(dumped) << dumped.error().message;
  EXPECT_NE(dumped->out.find("note 60, velocity 100"), std::string::npos)
      << dumped->out;
  EXPECT_NE(dumped->out.find("controller 7, value 115"), std::string::npos)
      << dumped->out;
}

// Where the sequencer cannot be opened the listing fails with a text for
// the status and writes nothing to standard error: the browser polls the
// status every two seconds and each line would land in the studio's log.
TEST(MidiAlsaListing, AnUnreachableSequencerIsATextNotALogLine) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
  std::shared_ptr<MidiBackend> backend = make_rtmidi_backend();
  ::testing::internal::CaptureStderr();
  Result<std::vector<std::string>> first = backend->list_outputs();
  Result<std::vector<std::string>> second = backend->list_outputs();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "the MIDI system cannot be reached: No such file or directory");
  EXPECT_FALSE(second);
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace sorvani::midi
