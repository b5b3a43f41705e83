#pragma once
// A track's analysis as the studio stores and sends it: tempo and beat grid,
// key, sections as markers and one level per bar. Plain records; the JSON
// forms live with the record descriptors.
//
// Times are seconds from the track's first sample. Bars are numbered from 1;
// bar 1 begins at `first_beat` and a bar is four beats of 60 / `tempo` s.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvani {

struct Key {
  std::string name;        // tonic, one blank, "major" or "minor": "A minor", "F# major"
  std::string camelot;     // "1A".."12A" for minor, "1B".."12B" for major
  double confidence = 0.0; // lead of the key over the runner-up, three decimals, 0 to 2
};

struct Marker {
  std::string id;     // unique within the track: "intro", "drop1", "break2a"
  std::string kind;   // "intro", "build", "drop", "break", "outro"
  std::string group;  // shared by the markers of one run ("drop1" for drop1a, drop1b)
  std::uint32_t start_bar = 0;  // first bar of the section, from 1
  std::uint32_t end_bar = 0;    // the bar just after the section
};

struct BarLevel {
  float rms_db = 0.0f;  // 10 log10 of the bar's mean square, floored at -150
  float low = 0.0f;     // share of the bar's energy below about 150 Hz
};

struct Analysis {
  std::uint32_t version = 1;
  double seconds = 0.0;
  double tempo = 0.0;          // beats per minute, unrounded
  double first_beat = 0.0;     // start of bar 1
  double grid_strength = 0.0;  // 0 to 1; 0 when no tempo was found
  Key key;
  std::vector<Marker> markers;  // in bar order
  std::vector<BarLevel> bars;   // one per whole bar, bar 1 first
  bool edited = false;          // true once tempo, first beat or markers were edited by hand
};

// One drum hit of a sound example.
struct Hit {
  double t = 0.0;  // seconds from the start of the example
  std::string label;  // "kick", "snare", "hat" when detected
  bool suggested = false;  // proposed by detection rather than placed by the producer
};

}  // namespace sorvani
