#pragma once
// The pad's memory of its prints (`derived/pad/history.jsonl`, one entry a
// line, oldest first, the last one undone first) and what one print did to
// its track (only ever sent in replies).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "records/clip.h"
#include "records/operations.h"

namespace sorvani {

// First frame and end frame at the session's rate.
using FrameSpan = std::pair<std::uint64_t, std::uint64_t>;

// The track as it was just before a print.
struct Before {
  std::string file;  // empty: the track had none, and an undo removes it
  std::uint64_t frames = 0;
  std::uint64_t offset = 0;
  std::uint16_t channels = 0;
  std::vector<Clip> clips;
};

struct HistoryEntry {
  std::string track;
  FrameSpan span;
  std::string file;  // the audio file the print wrote
  std::string note;
  std::uint64_t unix_seconds = 0;
  Before before;
};

struct TrackPrint {
  std::string track;
  std::string file;
  FrameSpan span;
  std::uint64_t clips = 0;  // the track's clips after the print
  float peak = 0.0f;        // largest absolute sample; null when not finite
};

// One line of the history file, without its line feed.
std::string write_json_compact(const HistoryEntry& entry);
template <>
json::ReadResult<HistoryEntry> read_json_text(std::string_view text);
// The undo route's "undo".
json::Value to_json_value(const HistoryEntry& entry);
// The history route: a compact array of entries in file order.
std::string write_json_reply(const std::vector<HistoryEntry>& entries);

// The print routes' "print".
json::Value to_json_value(const TrackPrint& print);

// The entries of a history file's contents, in file order. Text that is not
// valid UTF-8 as a whole gives none; a line that does not read is skipped.
// Lines end at a line feed, a carriage return before it dropped; a last
// line without a line feed counts.
std::vector<HistoryEntry> read_history_text(std::string_view text);
// The file's contents for these entries: each line followed by a line feed,
// empty for none.
std::string write_history_text(const std::vector<HistoryEntry>& entries);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Before> {
  static constexpr std::string_view name = "Before";
  static constexpr auto fields = Fields{
      field("file", &Before::file),
      field("frames", &Before::frames),
      field("offset", &Before::offset),
      field("channels", &Before::channels),
      field("clips", &Before::clips, defaulted),
  };
};

template <>
struct Record<HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto fields = Fields{
      field("track", &HistoryEntry::track),
      field("span", &HistoryEntry::span),
      field("file", &HistoryEntry::file),
      field("note", &HistoryEntry::note),
      field("unix", &HistoryEntry::unix_seconds),
      field("before", &HistoryEntry::before),
  };
};

// Written only; "peak" is null when not finite.
template <>
struct Record<TrackPrint> {
  static constexpr std::string_view name = "TrackPrint";
  static constexpr auto fields = Fields{
      field("track", &TrackPrint::track),
      field("file", &TrackPrint::file),
      field("span", &TrackPrint::span),
      field("clips", &TrackPrint::clips),
      field("peak", &TrackPrint::peak),
  };
};

}  // namespace sorvani::json
