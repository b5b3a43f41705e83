// The schedule a playing set hands the "midi-out" thread: where it starts,
// what it announces (Song Position Pointer, Start or Continue, the Stop at
// the set's end) and when each message falls due; and the stop bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/schedule.h"
#include "support/text_cases.h"

namespace sorvani::midi {
namespace {

// 120 BPM at 48 kHz: a bar is 2000 ms and 96000 frames, a clock pulse 1000
// frames (20.833 ms).
constexpr std::int64_t kScheduleNow = 1'700'000'000'000;
// A bar of four beats at 120 BPM lasts 2 s, which at 48000 frames a second gives 96000. The
// expected times in the cases rest on it, so tempo, rate and this value have to change together.
constexpr double kScheduleBarFrames = 96000;

SetLayout schedule_layout(double bars) {
  SetLayout layout;
  layout.tempo = 120;
  layout.sample_rate = 48000;
  layout.bar_frames = kScheduleBarFrames;
  layout.length = bars * kScheduleBarFrames;
  return layout;
}

std::string schedule_hex(const Bytes& bytes) {
  std::string text;
  static const char* digits = "0123456789ABCDEF";
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// "<ms after now, to the microsecond> <hex>" for each message, in the
// order handed over.
std::vector<std::string> schedule_lines(const std::vector<TimedMessage>& messages) {
  std::vector<std::string> lines;
  for (const TimedMessage& m : messages) {
    const std::int64_t after_us = m.at_us - kScheduleNow * 1000;
    const std::int64_t whole = after_us / 1000;
    // The remainder takes the sign of after_us, so it is printed without one. The sign then comes
    // from whole, except when whole is 0 and has none to show: -500 us would read 0.500 instead of
    // -0.500.
    const std::int64_t part = after_us % 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", after_us < 0 && whole == 0 ? "-" : "",
                  static_cast<long long>(whole), static_cast<long long>(part < 0 ? -part : part));
    lines.push_back(std::string(text) + " " + schedule_hex(m.bytes));
  }
  return lines;
}

// One call of build_schedule and what it must hand over. The field first is compared as a prefix,
// while last pins down where the list ends.
struct ScheduleCase {
  std::string name;
  SetClock clock;             // at_ms relative to kScheduleNow
  ScheduledClock previous;    // at_ms relative to kScheduleNow
  double bars = 16;           // the set's length
  bool clock_switch = true;
  std::vector<std::string> first;  // the first messages handed over
  std::string last;                // the last one ("" when the list is empty)
};

TEST(MidiSchedule, StartsAnnouncesAndEndsAsTheClockSays) {
  const std::vector<ScheduleCase> cases = {
      {"a clock 2 s ahead at bar 1 starts there with Start; the Stop follows the set's end",
       {true, 1, 2000}, {}, 4, true,
       {"1999.000 F2 00 00", "1999.000 FA", "2000.000 F8", "2020.833 F8", "2041.667 F8"},
       "10001.000 FC"},
      {"a clock at bar 5 that started 2.3 bars ago continues from bar 7.5",
       {true, 5, -4600}, {}, 16, true,
       {"399.000 F2 68 00", "399.000 FB", "400.000 F8", "420.833 F8"},
       "19401.000 FC"},
      {"the same clock again starts now, announcing nothing",
       {true, 5, -4600}, {true, 5, -4600}, 16, true,
       {"4.167 F8", "25.000 F8"},
       "19401.000 FC"},
      {"the same clock again before its bar sounds announces the start again",
       {true, 1, 2000}, {true, 1, 2000}, 4, true,
       {"1999.000 F2 00 00", "1999.000 FA", "2000.000 F8"},
       "10001.000 FC"},
      {"another bar for the same moment counts as a new clock",
       {true, 5, -4600}, {true, 6, -4600}, 16, true,
       {"399.000 F2 68 00", "399.000 FB", "400.000 F8"},
       "19401.000 FC"},
      {"a stopped previous schedule counts as a new clock",
       {true, 1, 2000}, {false, 1, 2000}, 4, true,
       {"1999.000 F2 00 00", "1999.000 FA", "2000.000 F8"},
       "10001.000 FC"},
      {"a start at bar 1025 or later caps the song position at 16383",
       {true, 1030, 1000}, {}, 16, true,
       {"999.000 F2 7F 7F", "999.000 FB"},
       "-2024999.000 FC"},
      {"without the clock switch nothing of the clock is sent",
       {true, 1, 2000}, {}, 4, false,
       {},
       ""},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetClock clock = c.clock;
    // The cases give offsets, while build_schedule takes wall-clock times. The previous clock is
    // shifted by the same amount, so a pair that is equal in a case stays equal in the call.
    clock.at_ms += kScheduleNow;
    ScheduledClock previous = c.previous;
    previous.at_ms += kScheduleNow;
    MidiMap map;
    map.clock = c.clock_switch;
    const PlannedSchedule planned =
        build_schedule(clock, previous, schedule_layout(c.bars), {}, map, kScheduleNow * 1000);
    ASSERT_EQ(planned.refused, "");
    const std::vector<std::string> lines = schedule_lines(planned.messages);
    ASSERT_GE(lines.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.first.size()), c.first);
    // An empty last stands for an empty list: a formatted line has at least its time in it, so
    // with the clock switched off one message is enough to fail here.
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.last);
  }
}

TEST(MidiSchedule, CountsNinetySixClockPulsesToABarUpToOneSecondPastTheEnd) {
  // Two bars and one second (half a bar) after them: 96 × 2.5 pulses.
  const PlannedSchedule planned =
      build_schedule({true, 1, kScheduleNow + 2000}, {}, schedule_layout(2), {}, MidiMap{}, kScheduleNow * 1000);
  // Pulses fall k × 20.833 ms after bar 1, so the 240 are k = 0 to 239; the next would fall at
  // 5000 ms, exactly one second past the end, and is left out.
  std::size_t pulses = 0;
  for (const TimedMessage& m : planned.messages) pulses += m.bytes == Bytes{0xF8} ? 1 : 0;
  EXPECT_EQ(pulses, 240u);
}

// A double beyond the 64-bit range, or NaN, has no defined conversion to an integer, so these
// inputs need results of their own: the nearest limit, and 0 for NaN.
TEST(MidiSchedule, RoundsCountsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(rounded_count(2.5), 3);
  EXPECT_EQ(rounded_count(-2.5), -3);
  EXPECT_EQ(rounded_count(1e300), INT64_MAX);
  EXPECT_EQ(rounded_count(-1e300), INT64_MIN);
  EXPECT_EQ(rounded_count(std::numeric_limits<double>::quiet_NaN()), 0);
}

// The kind must match exactly, capitals included, and further fields do not matter. A kind that is
// no string, a missing kind and an event that is no object count as no change.
TEST(MidiSchedule, OnlyLiveAndSetEventsChangeWhatPlays) {
  const std::vector<std::pair<std::string, bool>> events = {
      {R"({"kind": "set"})", true},
      {R"({"kind": "live"})", true},
      {R"({"kind": "set", "state": "done"})", true},
      {R"({"kind": "set-progress"})", false},
      {R"({"kind": "Set"})", false},
      {R"({"kind": 1})", false},
      {R"({"kind": ["set"]})", false},
      {R"({"state": "set"})", false},
      {R"("set")", false},
  };
  for (const auto& [text, changes] : events) {
    json::TextReader reader(text);
    json::Value event;
    ASSERT_TRUE(reader.parse_value_as_written(event) && reader.finish()) << text;
    EXPECT_EQ(changes_what_plays(event), changes) << text;
  }
}

}  // namespace
}  // namespace sorvani::midi

// Cuts the bytes into lines of three by position, not by reading the messages; std::min keeps a
// shorter last group inside the run.
SORVANI_TEXT_CASES(MidiStopBytes, "tests/lunvik/midi_follow/cases/stop",
                   [](const sorvani::testing::TextCase& c) {
                     const int channel = std::stoi(c.text("first_channel"));
                     const sorvani::midi::Bytes bytes =
                         sorvani::midi::stop_and_silence(static_cast<std::uint8_t>(channel));
                     std::string text;
                     for (std::size_t i = 0; i < bytes.size(); i += 3) {
                       const sorvani::midi::Bytes group(bytes.begin() + i,
                                                        bytes.begin() + std::min(i + 3, bytes.size()));
                       text += sorvani::midi::schedule_hex(group) + "\n";
                     }
                     return sorvani::testing::Outputs{{"bytes", text}};
                   });
