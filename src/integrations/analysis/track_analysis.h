#pragma once
// Track analysis: tempo, beat grid, first downbeat, grid strength and bar
// levels of a track, with its sections (sections.h) and key (key.h).
//
// The track is read twice in blocks, never held whole: the first pass finds
// the onset envelope and the key, the second sums the beat and bar cells
// once the grid is known. Memory stays the same for a song or a two-hour
// mix. Blocking computation: callers run it where blocking is allowed. No
// shared state; safe to call from several threads at once.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/audio/block_reader.h"
#include "daw/audio/decoded_audio.h"
#include "daw/fft/fft.h"
#include "keltra-dsp/src/primitives.h"
#include "records/analysis.h"

namespace sorvani::analysis {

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

// Opens the track afresh, at its start, for each pass.
using TrackOpener = std::function<Result<std::unique_ptr<audio::BlockReader>>()>;

// Where the time of an analysis went: reading (and decoding) the track, and
// everything else.
struct AnalysisTimings {
  double reading_seconds = 0.0;
  double analysis_seconds = 0.0;
};

struct AnalysisOptions {
  // Threads the analysis may use, the caller's included (at most three are
  // put to work): the envelope, the key and the cells then run beside the
  // reading. The result is exactly the same for any count.
  unsigned threads = 1;
};

// The whole analysis of a track, heard in stereo (the first two channels,
// or the only one in both). Fails only when reading fails, or when the track
// is not the same in the second pass. Too short or silent input gets tempo
// 120, first beat 0 and grid strength 0; a sample rate of 0 is treated as an
// empty track.
Result<Analysis> analyse_track(const TrackOpener& open, const AnalysisOptions& options = {},
                               AnalysisTimings* timings = nullptr);

// The analysis of an audio file of any format the decoder reads.
Result<Analysis> analyse_audio_file(const std::string& path, const AnalysisOptions& options = {},
                                    AnalysisTimings* timings = nullptr);

// The analysis of interleaved stereo samples in memory. Never fails.
Analysis analyse_set_track(std::span<const float> samples, std::uint32_t sample_rate);
Analysis analyse_set_track(const audio::DecodedAudio& audio);

// A mono signal arriving in pieces, cut into frames of `size` samples that
// start every `hop` samples; a frame is handed on once it is whole.
class FrameCutter {
 public:
  FrameCutter(std::size_t size, std::size_t hop);
  template <class OnFrame>
  void push(std::span<const float> mono, OnFrame on_frame) {
    pending_.insert(pending_.end(), mono.begin(), mono.end());
    while (pending_.size() - next_ >= size_) {
      on_frame(pending_.data() + next_);
      next_ += hop_;
    }
    // Keep only what later frames still need, without moving it every time.
    if (next_ >= 4 * size_) {
      const std::size_t drop = std::min(next_, pending_.size());
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
      next_ -= drop;
    }
  }

 private:
  std::size_t size_;
  std::size_t hop_;
  std::vector<float> pending_;
  std::size_t next_ = 0;  // where the next frame starts in `pending_`
};

// The onset envelope of a mono signal pushed in pieces.
class OnsetTracker {
 public:
  // Frames whose levels wait for their flux, which is then summed for four
  // frames side by side.
  static constexpr std::size_t kBatchFrames = 16;

  OnsetTracker();
  void push(std::span<const float> mono);
  // The envelope of everything pushed; one value per whole frame.
  std::vector<double> finish() const;

 private:
  void add_batch_flux();

  FrameCutter cutter_;
  std::vector<float> window_;
  fft::RealFft fft_;
  // Rows of log levels: row 0 the frame before the batch, then the batch.
  std::vector<float> levels_;
  std::size_t batched_ = 0;
  std::vector<double> flux_;
};

// Two identical biquad sections in cascade: a fourth-order filter.
struct FourthOrder {
  kdsp::BiquadCoefficients coefficients;
  kdsp::BiquadState first, second;
};

// The sums of several time grids over one mono signal pushed in pieces:
// the filters run once for all of them.
struct GridSpec {
  double origin = 0.0;  // seconds
  double period = 0.0;  // seconds
};
class GridAccumulator {
 public:
  // Grids whose sums run in one loop with the filters.
  static constexpr std::size_t kFusedGrids = 5;

  // `frames` is the length of the whole signal, which fixes the cell counts.
  GridAccumulator(std::uint32_t sample_rate, std::uint64_t frames, std::span<const GridSpec> grids);
  void push(std::span<const float> mono);
  // Adds each onset frame's value to the cell its time falls in.
  void add_onsets(std::span<const double> onset);
  std::uint64_t samples_pushed() const { return next_sample_; }
  std::vector<GridCell>& cells(std::size_t grid) { return grids_[grid].cells; }

 private:
  struct Grid {
    GridSpec spec;
    double count = 0.0;  // whole cells, as a float for the index test
    std::vector<GridCell> cells;
  };
  std::ptrdiff_t cell_of(const Grid& grid, double seconds) const;
  double cell_at(const Grid& grid, std::uint64_t sample) const;
  std::uint64_t first_sample_of(const Grid& grid, double cell, std::uint64_t from, std::uint64_t to) const;
  // Runs `count` samples through the filters and adds them to `targets`,
  // one cell per grid.
  void add_run(const float* mono, std::size_t count, GridCell* const* targets);

  double rate_;
  std::vector<Grid> grids_;
  std::uint64_t next_sample_ = 0;
  FourthOrder lows_, highs_;
  std::vector<GridCell*> targets_;  // each grid's cell for the run being added
  GridCell idle_;  // where the sums of a grid outside its cells go, never read
  std::vector<double> lows_seen_, highs_seen_;  // the filters' output, when more grids than are fused
};

// (left + right) / 2 per frame; a lone last value is a frame of its own.
// Values that are not finite become 0 so that every figure stays a number.
std::vector<float> mono_mixdown(std::span<const float> interleaved);
// The same for planar stereo blocks, into `mono`.
void mono_mixdown(const float* left, const float* right, std::size_t frames, float* mono);

// The periodic Hann window in 32-bit arithmetic.
std::vector<float> hann_window(std::size_t size);

// Spectral-flux onset envelope, one value per 512-sample hop, never negative.
std::vector<double> onset_envelope(std::span<const float> mono);

// The Fourier coefficient of the onset envelope at `frequency` Hz.
std::complex<double> onset_component(std::span<const double> onset, double frame_rate,
                                     double frequency);
// The same for every frequency of `frequencies` into `out`, computed side
// by side: each value is exactly what `onset_component` gives.
void onset_components(std::span<const double> onset, double frame_rate, std::span<const double> frequencies,
                      std::complex<double>* out);

// Tempo, beat phase and grid strength from the onset envelope.
BeatGrid find_beat_grid(std::span<const double> onset, double frame_rate);

// Cells [origin + k period, origin + (k + 1) period) over the whole track.
std::vector<GridCell> grid_cells(std::span<const float> mono, std::span<const double> onset,
                                 std::uint32_t sample_rate, double origin, double period);

// How many beats (0 to 3) after the first beat bar 1 starts.
int downbeat_phase(std::span<const GridCell> beats);

// The level of each bar cell.
std::vector<BarLevel> bar_levels(std::span<const GridCell> bars);

}  // namespace sorvani::analysis
