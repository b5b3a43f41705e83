#include "lunvik/set_tracks/track_edit.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace sorvani::set_tracks {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

Error no_such_track(std::string_view id) {
  return fail(ErrorKind::not_found, "the set has no track " + std::string(id));
}

}  // namespace

bool is_marker_name(std::string_view name) {
  if (name.empty() || !is_ascii_letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

std::uint32_t track_bars(double seconds, double first_beat, double tempo) {
  const double bars = std::ceil((seconds - first_beat) / (240.0 / tempo));
  // Not a number, below one or beyond what a bar number holds: the edge
  // cases a hand-edited first beat can reach all end at a usable count.
  if (!(bars >= 1.0)) return 1;
  if (bars >= 4294967294.0) return 4294967294u;
  return static_cast<std::uint32_t>(bars);
}

Result<std::vector<Marker>> normalise_markers(std::vector<Marker> markers, std::uint32_t bars) {
  std::stable_sort(markers.begin(), markers.end(),
                   [](const Marker& a, const Marker& b) { return a.start_bar < b.start_bar; });
  std::set<std::string_view> names;
  for (const Marker& marker : markers) names.insert(marker.id);
  if (names.size() < markers.size()) return fail(ErrorKind::refused, "two markers have one name");
  for (const Marker& marker : markers) {
    if (!is_marker_name(marker.id)) {
      return fail(ErrorKind::refused,
                  marker.id + ": a marker's name is a letter, then letters, digits or _");
    }
  }
  // In 64 bits: a start bar at the top of its range still ends one later.
  const auto ends_at = [](std::uint64_t start, std::uint64_t next) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(start + 1, next), UINT32_MAX));
  };
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const std::uint64_t next =
        i + 1 < markers.size() ? markers[i + 1].start_bar : std::uint64_t{bars} + 1;
    markers[i].end_bar = ends_at(markers[i].start_bar, next);
    if (markers[i].group.empty()) markers[i].group = markers[i].id;
  }
  return markers;
}

Status edit_track(SetFile& set, std::string_view id, const EditTrack& edit) {
  auto track = std::find_if(set.tracks.begin(), set.tracks.end(),
                            [&](const SetTrack& t) { return t.id == id; });
  if (track == set.tracks.end()) return no_such_track(id);
  if (!track->analysis) return fail(ErrorKind::conflict, "the track has no analysis to edit");
  // Everything is checked on a copy; the track changes only once all holds.
  Analysis edited = *track->analysis;
  if (edit.tempo) {
    if (!(*edit.tempo >= kSlowestTempo && *edit.tempo <= kFastestTempo)) {
      return fail(ErrorKind::refused, "a tempo is 40 to 300 BPM");
    }
    edited.tempo = *edit.tempo;
  }
  if (edit.first_beat) edited.first_beat = *edit.first_beat;
  if (edit.markers) {
    auto markers = normalise_markers(*edit.markers,
                                     track_bars(edited.seconds, edited.first_beat, edited.tempo));
    if (!markers) return std::move(markers).error();
    edited.markers = std::move(markers).value();
  }
  edited.edited = true;
  track->analysis = std::move(edited);
  return ok_status();
}

Status remove_track(SetFile& set, std::string_view id) {
  const auto removed = std::erase_if(set.tracks, [&](const SetTrack& t) { return t.id == id; });
  if (removed == 0) return no_such_track(id);
  return ok_status();
}

json::ReadResult<EditTrack> read_edit_track_body(std::string_view text) {
  return json::read_json_bytes<EditTrack>(text);
}

json::ReadResult<AddTrack> read_add_track_body(std::string_view text) {
  return json::read_json_bytes<AddTrack>(text);
}

}  // namespace sorvani::set_tracks
