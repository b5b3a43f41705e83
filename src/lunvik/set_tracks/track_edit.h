#pragma once
// The hand edits of a set track's analysis (tempo, first beat, markers)
// and the removal of a track, as changes of the set's file that the set
// store runs under its lock. Each checks the whole request before it
// changes anything, so a refusal leaves the set exactly as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/record.h"
#include "records/analysis.h"
#include "records/analysis_json.h"
#include "records/live_set.h"

namespace sorvani::set_tracks {

// The body of a track edit: each part left out (or null) stays as it is;
// `markers` is the whole new list.
struct EditTrack {
  std::optional<double> tempo;
  std::optional<double> first_beat;
  std::optional<std::vector<Marker>> markers;
};

// The body of a track addition: the path the producer typed.
struct AddTrack {
  std::string path;
};

inline constexpr double kSlowestTempo = 40;
inline constexpr double kFastestTempo = 300;

// A letter, then letters, digits or "_".
bool is_marker_name(std::string_view name);

// The whole bars of a track from its length, first beat and tempo (a bar is
// four beats), at least 1.
std::uint32_t track_bars(double seconds, double first_beat, double tempo);

// The markers sorted by start bar (ties keep their order), each running to
// the next one's start and the last to the end of the track (at least one
// bar each), empty groups filled with the id. Refused with "two markers
// have one name" or "<id>: a marker's name is a letter, then letters,
// digits or _".
Result<std::vector<Marker>> normalise_markers(std::vector<Marker> markers, std::uint32_t bars);

// Applies the edit to the track `id` of `set` and marks its analysis edited.
// Refusals: "the set has no track <id>" (not found), "the track has no
// analysis to edit" (conflict), "a tempo is 40 to 300 BPM" and the marker
// refusals (refused). Nothing changes on a refusal.
Status edit_track(SetFile& set, std::string_view id, const EditTrack& edit);

// Takes every track `id` out of the set; "the set has no track <id>" (not
// found) when there is none.
Status remove_track(SetFile& set, std::string_view id);

// The request bodies, read by the records below.
json::ReadResult<EditTrack> read_edit_track_body(std::string_view text);
json::ReadResult<AddTrack> read_add_track_body(std::string_view text);

}  // namespace sorvani::set_tracks

namespace sorvani::json {

template <>
struct Record<set_tracks::EditTrack> {
  static constexpr std::string_view name = "EditTrack";
  static constexpr auto fields = Fields{
      field("tempo", &set_tracks::EditTrack::tempo, defaulted),
      field("first_beat", &set_tracks::EditTrack::first_beat, defaulted),
      field("markers", &set_tracks::EditTrack::markers, defaulted),
  };
};

template <>
struct Record<set_tracks::AddTrack> {
  static constexpr std::string_view name = "AddTrack";
  static constexpr auto fields = Fields{field("path", &set_tracks::AddTrack::path, file_path)};
};

}  // namespace sorvani::json
