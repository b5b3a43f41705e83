#pragma once
// The records of the MIDI output: what the "midi-out" thread reports, the
// browser's transport, the clock of the schedule in force, the thread's
// commands and one message of the live-set mapping.
//
// Times are milliseconds since the Unix epoch on this studio's wall clock,
// but for a timed message's, which is in microseconds: a 174 BPM clock
// pulse falls every 14.37 ms, and whole milliseconds would send it in 14
// and 15 ms steps. Positions in a set are frames from the start of bar 1.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/midi_settings.h"

namespace sorvani::midi {

using sorvani::MidiMap;
using sorvani::Settings;

using Bytes = std::vector<std::uint8_t>;

// Written by the "midi-out" thread alone; read by the status reply.
struct OutStatus {
  std::optional<std::string> error;  // the last failure; cleared by every Port command
  std::optional<std::string> open;   // the port the thread has open
  std::uint64_t sent = 0;            // messages the output accepted since start-up
};

// The browser's transport as last posted; bar and at_ms mean nothing while
// it does not play.
struct MidiTransport {
  bool playing = false;
  double bar = 0.0;  // the bar, from 1, that sounds at at_ms
  std::int64_t at_ms = 0;
};

// The clock of the last schedule handed to the thread; `active` is the
// "playing" of the status reply.
struct ScheduledClock {
  bool active = false;
  double bar = 0.0;
  std::int64_t at_ms = 0;
};

struct TimedMessage {
  std::int64_t at_us = 0;  // when to send: microseconds since the epoch, on the wall clock
  Bytes bytes;             // one MIDI message of one to three bytes
};

// What the "midi-out" thread is told to do, handled in the order sent.
struct MidiCommand {
  // Close the open port, then open the one named (none: stay closed).
  struct Port {
    std::optional<std::string> port;
  };
  // Replace the pending messages with these (in any order: the thread
  // sorts them by time, keeping the given order among equal times).
  struct Schedule {
    std::vector<TimedMessage> messages;
    // Why the schedule is empty or cut short (a set the mapping refuses);
    // the thread shows it as the status's error when it takes the schedule.
    std::optional<std::string> problem;
  };
  // Drop the pending messages and send these bytes at once, in groups of
  // three (a group that starts with FC goes out as the one byte FC).
  struct SendNow {
    Bytes bytes;
  };
  std::variant<Port, Schedule, SendNow> value;
};

// Ordering class of a mapped message at one position.
enum class SortClass : std::uint8_t { NoteOff = 0, NoteOn = 1, Controller = 2, Clock = 3 };

// One message of the live-set mapping.
struct MidiEvent {
  Bytes bytes;       // three bytes, or the single byte F8 for a clock pulse
  std::string what;  // label for people; empty for section note ends and clocks
  double position = 0.0;  // frames from the start of bar 1
  SortClass sort_class = SortClass::NoteOff;
};

}  // namespace sorvani::midi
