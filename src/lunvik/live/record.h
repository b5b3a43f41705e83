#pragma once
// The live record of a set played by several studios: one numbered log of
// acts (tracks shared, mix lines added, program files shared, play, stop).
// The master appends, every guest merges the master's entries into its
// copy, and everything else follows from the record alone: the set's mix
// text, the files shared with the guests, and the play clock.
//
// Plain functions; the callers (the live sessions) serialise access to a
// record and keep it on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"
#include "records/live_set.h"

namespace sorvani::live {

// Whether the set plays, and where: bars count from 1 and are four beats.
struct PlayState {
  bool playing = false;
  // While playing: the bar of the last play; when stopped: the bar reached
  // at the last stop; 1.0 before any play.
  double bar = 1.0;
  std::int64_t since_ms = 0;  // at_ms of the last play; meaningful once there was one
};

// The tempo of a record whose mix text states none (or does not parse).
inline constexpr double kRecordDefaultTempo = 174.0;

Record new_live_record(std::string_view set);

// Appends {seq = entries + 1, by, at_ms, act}; the caller gives the time,
// normally unix_millis_now().
void append_record_entry(Record& record, std::string_view by, std::int64_t at_ms, Act act);

// Merges a master's entries into a copy: an entry already held must equal
// the held one, the next one is appended, a gap is refused. Gives the count
// appended; a failure keeps what was appended before it and says
// "entry {seq} differs from the one already held" or "entry {seq} arrived
// before entry {next}" (or, for an entry numbered 0, that entries count
// from 1).
Result<std::size_t> merge_record_entries(Record& record, const std::vector<Entry>& incoming);

// The set's mix text: each mix act's text without its trailing newlines,
// then one newline.
std::string record_mix_text(const std::vector<Entry>& entries);

// The record's mix text when `mix` (a set's set.mix) holds the mix text
// as an earlier mix entry of the record left it, so that set.mix fell
// behind its record; none when it is level with the record, ahead of it,
// or any other text.
std::optional<std::string> mix_left_behind(const std::vector<Entry>& entries, std::string_view mix);

// The files shared with the set: each name once, where it first appeared,
// with its latest text.
std::vector<std::pair<std::string, std::string>> shared_files_of_record(const std::vector<Entry>& entries);

// The play state after the entries. A stop advances the bar by the time
// played at the tempo the record's mix text states (kRecordDefaultTempo
// when it states none, does not parse, or states one that is not a
// positive finite number).
PlayState record_clock(const std::vector<Entry>& entries);

// The tempo the record's whole mix text states: kRecordDefaultTempo when
// it states none, does not parse, or states one that is not a positive
// finite number.
double record_tempo(const std::vector<Entry>& entries);

// The bar a playing state has reached at `now_ms` at `tempo`.
double bar_at(const PlayState& state, std::int64_t now_ms, double tempo);

// Value comparisons of shared tracks (lists of one length) and markers;
// floats compare as numbers (0.0 equals -0.0, NaN equals nothing).
bool set_tracks_equal(const std::vector<SharedTrack>& a, const std::vector<SharedTrack>& b);
bool markers_equal(const std::vector<Marker>& a, const std::vector<Marker>& b);
bool entries_equal(const Entry& a, const Entry& b);

// One act in its JSON form, as the live watcher receives it; the JSON
// reader's message when it does not read.
Result<Act> act_from_value(const json::Value& value);

// Which entry of which record an entry is: its place, its player and its
// moment. A master that hosts again starts a new record whose entries take
// the same places with other moments, so a guest tells the records apart by
// the entry before the ones it asks for.
struct EntryMark {
  std::uint64_t seq = 0;
  std::string by;
  std::int64_t at_ms = 0;
  bool operator==(const EntryMark&) const = default;
};
EntryMark mark_of(const Entry& entry);
// {"at_ms", "by", "seq"}; none when the value is not such an object.
json::Value entry_mark_value(const EntryMark& mark);
std::optional<EntryMark> entry_mark_from_value(const json::Value& value);

}  // namespace sorvani::live
