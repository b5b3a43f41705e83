#pragma once
// Track analysis: tempo, beat grid, first downbeat, grid strength and bar
// levels of a decoded track, with its sections (sections.h) and key (key.h).
// Pure blocking computation over memory: callers run it where blocking is
// allowed. No shared state; safe to call from several threads at once.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio/decoded_audio.h"
#include "records/analysis.h"

namespace sorvani {

// The onset envelope's hop and window, and the delay that places an onset
// frame at the time its flux rises.
inline constexpr std::size_t kOnsetHop = 512;
inline constexpr std::size_t kOnsetWindow = 2048;
inline constexpr double kOnsetDelaySeconds = 0.0359;

// The sums of one cell of a time grid (a beat or a bar).
struct GridCell {
  double energy = 0.0;  // squared mono samples
  double low = 0.0;     // squared output of the 150 Hz low-pass
  double high = 0.0;    // squared output of the 4000 Hz high-pass
  double onset = 0.0;   // onset-envelope values whose frame time falls in the cell
  std::uint64_t samples = 0;
};

struct BeatGrid {
  double tempo = 120.0;  // beats per minute
  double first_beat = 0.0;  // beat phase in seconds, in [0, 60 / tempo)
  double grid_strength = 0.0;
};

// The whole analysis of interleaved stereo samples. Never fails: too short or
// silent input gets tempo 120, first beat 0 and grid strength 0; a sample
// rate of 0 is treated as an empty track.
Analysis analyse_set_track(std::span<const float> samples, std::uint32_t sample_rate);
Analysis analyse_set_track(const DecodedAudio& audio);

// (left + right) / 2 per frame; a lone last value is a frame of its own.
// Values that are not finite become 0 so that every figure stays a number.
std::vector<float> mono_mixdown(std::span<const float> interleaved);

// The periodic Hann window in 32-bit arithmetic.
std::vector<float> hann_window(std::size_t size);

// Spectral-flux onset envelope, one value per 512-sample hop, never negative.
std::vector<double> onset_envelope(std::span<const float> mono);

// The Fourier coefficient of the onset envelope at `frequency` Hz.
std::complex<double> onset_component(std::span<const double> onset, double frame_rate,
                                     double frequency);

// Tempo, beat phase and grid strength from the onset envelope.
BeatGrid find_beat_grid(std::span<const double> onset, double frame_rate);

// Cells [origin + k period, origin + (k + 1) period) over the whole track.
std::vector<GridCell> grid_cells(std::span<const float> mono, std::span<const double> onset,
                                 std::uint32_t sample_rate, double origin, double period);

// How many beats (0 to 3) after the first beat bar 1 starts.
int downbeat_phase(std::span<const GridCell> beats);

// The level of each bar cell.
std::vector<BarLevel> bar_levels(std::span<const GridCell> bars);

}  // namespace sorvani
