#pragma once
// A song whose truth is known, made at test time: six stems (kick, snare,
// hats, bass, lead, pad) rendered by fluidsynth from MIDI that csvmidi
// writes, in six sections of equal length (intro, build, drop 1, break,
// drop 2, outro), the music's first beat away from frame 0; and a record
// made from it as a producer's would be: spliced from the stems' exact sum
// at the music's bar lines, each piece laid at the record's own bar line as
// an editor snaps it, or that splice mastered, or the edited MIDI rendered
// again, or the sum of another song's stems.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"

namespace sorvani::arrange {

inline constexpr std::uint64_t kSwungSongBars = 48;

struct SwungSongSpec {
  double tempo = 87.0;
  std::uint32_t rate = 48000;
  std::uint64_t first_beat = 19200;  // frames of silence before the music
  std::uint64_t bars = kSwungSongBars;  // music bars, six sections of bars ÷ 6
  int beats = 4;                        // per music bar
  bool swing = true;                    // the hats' off-beats two thirds into the beat
  bool reverb = false;                  // fluidsynth's own reverb on every stem
  int tune = 0;                         // another tune: chords, lead, kick and key
  // The General MIDI programs of the bass, the lead and the pad.
  std::array<int, 3> programs = {38, 81, 16};
  // 0: every note as written; else the velocities, and a ghost note here
  // and there on the hats, drawn from it.
  std::uint32_t seed = 0;
  // The stems rendered, of kick, snare, hats, bass, lead and pad; empty:
  // all six.
  std::vector<std::string> only = {};
};

// How the record is made from its pieces.
enum class RecordMaking {
  spliced,     // the stems' exact sum, cut and laid end to end
  mastered,    // that splice through an equaliser and a limiter
  rerendered,  // the MIDI edited the same way, rendered again and summed
  other_song,  // spliced from the stems of the same song with the next tune
};

// Music bars [from, to) of the stems' sum (from 0: with the silence before
// the first beat; to kStemsEnd: on to the stems' end, their release after
// the last bar included), or, with `foreign`, a tone that no stem plays for
// as long. Each end may lie some beats past its bar line.
inline constexpr std::uint64_t kStemsEnd = ~std::uint64_t{0};
struct RecordPiece {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool foreign = false;
  int from_beats = 0;
  int to_beats = 0;
};

struct SwungSong {
  std::filesystem::path dir;
  std::vector<std::string> stems;  // track ids, in track order
  std::uint64_t stem_frames = 0;
  std::uint64_t record_frames = 0;
  std::string session_text;
  // Frames of the record holding foreign sound.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> foreign;
  // Where each piece lies: record frames [at, end) play the music from
  // stem frame `from` on.
  struct Placed {
    std::uint64_t at = 0;
    std::uint64_t end = 0;
    std::uint64_t from = 0;
    bool foreign = false;
  };
  std::vector<Placed> pieces;
};

// The first frame of music bar m: the first beat, then whole bars rounded
// to a frame, as an editor places them.
std::uint64_t music_bar_frame(const SwungSongSpec& spec, std::uint64_t m);
// The same of the music's beat b (bar b ÷ beats, where b is a whole bar).
std::uint64_t music_beat_frame(const SwungSongSpec& spec, std::uint64_t b);

// Makes the stems and the record in `dir` (which must exist). Fails the
// calling test where a program fails.
SwungSong make_swung_song(const std::filesystem::path& dir, const SwungSongSpec& spec,
                          const std::vector<RecordPiece>& record,
                          RecordMaking making = RecordMaking::spliced);

// The session texts of songs the tests make, written as a producer's
// session.json is: a track playing `dir`/<id>.wav from frame 0, the record
// as the reference, and the session of those.
json::Value song_track(const std::filesystem::path& dir, const std::string& id, const std::string& bus,
                       std::uint64_t frames);
json::Value song_reference(const std::filesystem::path& file, std::uint64_t frames, std::uint32_t rate);
std::string song_session_text(std::vector<json::Value> tracks, std::optional<json::Value> reference,
                              double tempo = 120.0, std::uint32_t rate = 48000);

// Interleaved stereo samples of a WAV file.
std::vector<float> read_stereo(const std::filesystem::path& file);

}  // namespace sorvani::arrange
