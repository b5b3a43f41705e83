#pragma once
// Measuring a WAV file into the studio's metric keys (level, spectrum,
// stereo correlation, loudness), and the per-frame level curves of renders.
// Only WAV is measured; the file is streamed, never held whole.

#include <complex>
#include <functional>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "daw/fft/fft.h"
#include "integrations/loudness/loudness.h"
#include "records/measurement.h"

namespace sorvani::loudness {

// What a measurement of no samples at all fails with: a render that made
// none, or a file whose header promises none (or what it does not hold).
inline constexpr const char* kDecodedNoSamples = "render decoded to no samples";

struct MeasuredFile {
  std::vector<Measurement> measurements;
  std::optional<std::string> error;  // absent on success
  std::uint64_t frames = 0;
  double seconds = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // What the producer should know about a measurement that succeeded.
  std::vector<std::string> notes;
};

// Per-frame curves of a render or a reference, one entry per curve frame.
struct LevelCurves {
  std::vector<double> t;
  std::vector<double> bar;
  std::vector<double> rms_db;
  std::vector<double> peak_db;
  std::vector<double> correlation;
  std::vector<double> centroid;
  std::vector<double> momentary;
  std::vector<double> short_term;
  std::vector<std::string> dominant;
  std::vector<std::pair<std::string, std::vector<double>>> buses;
};

inline constexpr std::size_t kSpectrumSize = 4096;
inline constexpr std::size_t kSpectrumBins = kSpectrumSize / 2;

struct StereoSums {
  double n = 0.0, sum_l = 0.0, sum_r = 0.0, sum_ll = 0.0, sum_rr = 0.0, sum_lr = 0.0;
};

// An average magnitude spectrum over at most 256 chunks of 4096 frames,
// spread evenly over the file.
struct SpectrumAccumulator {
  fft::Fft fft{kSpectrumSize};
  std::vector<double> chunk;
  std::vector<double> magnitudes = std::vector<double>(kSpectrumBins, 0.0);
  std::vector<double> window;  // the sine of the squared-sine window
  std::uint64_t spectra = 0;
  std::uint64_t stride = 1;
  std::uint64_t max_chunks = 0;
};

// The sounding gate counts the frames whose mono magnitude is above
// max(peak x 1e-4, quantisation step), the peak being the whole stream's,
// known only at the end. So that the gate needs no second look at the
// samples, a frame is sorted when it is pushed: far enough above the gate
// the peak so far sets, it counts whatever the final peak; under that gate
// it never counts; in between its value is kept until the end decides.
struct SoundingGate {
  std::uint64_t loud = 0;       // frames counted whatever the final gate
  double loud_sum = 0.0;        // their sum of squares, in frame order
  double loud_min = std::numeric_limits<double>::infinity();  // the smallest magnitude among them
  std::vector<double> near;     // mono values of the frames yet undecided, in frame order
  std::size_t near_compacted = 0;  // the size of `near` when it was last thinned out
};

// The loudest sample a measured file may hold: +60 dBFS, the ceiling every
// render of the studio keeps (render::kLoudestRenderSample, held equal
// there). A file past it reads as no level at all, and is not measured.
inline constexpr double kLoudestMeasuredSample = 1000.0;

// Working state of one measurement pass.
struct MeasureState {
  std::size_t channels = 1;
  std::uint32_t sample_rate = 0;
  double quantisation_step = 1e-7;  // of the samples' format; sets the gate's floor and the figures' floors
  double peak = 0.0;          // mono
  double sum_squares = 0.0;   // mono
  std::uint64_t frames = 0;
  StereoSums stereo;
  SpectrumAccumulator spectrum;
  LoudnessMeter meter;
  std::vector<double> mono;   // the mono values of the block being pushed
  // Samples that were not finite numbers (NaN, infinities), pushed as 0;
  // any of them fails the measurement.
  std::uint64_t non_finite = 0;
  std::uint64_t first_non_finite_frame = 0;
  // Samples past kLoudestMeasuredSample; any of them fails it too.
  std::uint64_t too_loud = 0;
  std::uint64_t first_too_loud_frame = 0;
  std::vector<double> clean;  // a block with its non-finite samples zeroed
  SoundingGate gate;
  // Per channel: the true peak found in the block being taken in pieces.
  std::vector<double> block_peaks;
};

// The quantisation step of 32-bit float samples, the studio's own renders.
inline constexpr double kFloatQuantisationStep = 1e-7;

// `frames_estimate` is the header's declared sample count over channels; it
// spreads the spectrum's chunks over the stream. `quantisation_step` is the
// level of one step of the samples' format.
MeasureState new_measure_state(std::uint32_t sample_rate, std::size_t channels, std::uint32_t frames_estimate,
                               double quantisation_step = kFloatQuantisationStep);
// Takes `frames` frames, one buffer per channel (the state's channel count).
// A sample that is not a finite number counts as 0 and is counted; any
// such sample fails the measurement when it finishes.
void push_measure_block(MeasureState& state, std::span<const double* const> channels, std::size_t frames);
// push_measure_block in pieces that may take one block side by side,
// each on a thread of its own: piece 0 the levels (with the count of
// samples that are not numbers), piece 1 the K-weighting, then one piece
// per channel for its true peak. Each piece carries state of its own from
// block to block, so the figures are exactly those of push_measure_block;
// once every piece has taken a block, `close_measure_block` ends it,
// before any piece takes the next. `scratch` is the calling thread's own;
// a true-peak piece reads only its own channel.
struct MeasureScratch {
  std::vector<double> energy;
  std::vector<double> signal;
};
std::size_t measure_piece_count(const MeasureState& state);
void push_measure_piece(MeasureState& state, std::size_t piece, std::span<const double* const> channels,
                        std::size_t frames, MeasureScratch& scratch);
void close_measure_block(MeasureState& state, std::size_t frames);

// The measurements of everything pushed, exactly those of measuring a file
// that holds the same samples. (One corner only a file can settle: when the
// peak first rises past +12 dBFS after frames that a later gate would have
// left out, those frames count as sounding here; `measure_audio_file` looks
// at its file again then.) The state is spent.
MeasuredFile finish_measure(MeasureState& state);

// The mono value of each frame: the mean of its channels, summed in order.
void mono_mix(std::span<const double* const> channels, std::size_t frames, double* mono);

std::optional<std::vector<double>> average_spectrum(const SpectrumAccumulator& accumulator);
std::optional<double> spectral_centroid(const std::vector<double>& spectrum, std::uint32_t sample_rate);
std::optional<double> spectral_low_ratio(const std::vector<double>& spectrum, std::uint32_t sample_rate);
std::optional<double> stereo_correlation(const StereoSums& sums);

struct MeasureOptions {
  // Threads the measurement may use, the caller's included: with more than
  // one, each thread reads the file itself for a share of the figures (the
  // K-weighting and loudness sums, the other level figures, the true peak
  // over a range of the file). The figures are exactly the same for any
  // count.
  unsigned threads = 1;
  // When set, is handed every block as it is measured (the channels as
  // read, in 64-bit floats), so a caller that wants more of the file than
  // its figures reads it only once. The measurement then runs on the
  // caller's thread.
  std::function<void(std::span<const double* const> channels, std::size_t frames)> on_block;
};

// Never fails: every failure lands in `error`.
MeasuredFile measure_audio_file(const std::string& path, const MeasureOptions& options = {});

// The curves as compact JSON; non-finite numbers are written as null.
std::string serialize_level_curves(const LevelCurves& curves);

}  // namespace sorvani::loudness
