#pragma once
// The course of a mix over time: one point every tenth of a second with its
// time, bar, RMS and peak level, stereo correlation, spectral centroid, the
// loudest contributor and each contributor's level; plus the momentary and
// short-term loudness from a loudness meter that saw the same frames. The
// render writes them as frames.json, the reference analysis as
// .cache/reference-frames.json.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/fft/fft.h"
#include "integrations/loudness/loudness.h"
#include "integrations/loudness/measure.h"

namespace sorvani::render {

inline constexpr std::size_t kCentroidSize = 4096;

struct CurveAnalyser {
  std::uint32_t sample_rate = 48000;
  double tempo = 120.0;
  std::size_t frame_length = 4800;  // frames per point: round(rate / 10)
  std::size_t count = 0;            // frames in the point so far
  double sum_left = 0.0, sum_right = 0.0, sum_cross = 0.0, peak = 0.0;
  std::vector<double> energy;  // per contributor, this point
  // The last 4096 mid samples; `write` is the oldest.
  std::vector<double> ring;
  std::size_t write = 0;
  std::vector<double> window;  // sin^2 taper of the centroid's transform
  fft::Fft fft{kCentroidSize};
  std::vector<std::complex<double>> spectrum;
  loudness::LevelCurves curves;  // momentary and short_term stay empty here
};

// The points' length in frames for a sample rate: round(rate / 10), at
// least 1.
std::size_t curve_frame_length(std::uint32_t sample_rate);

CurveAnalyser new_curve_analyser(std::uint32_t sample_rate, double tempo,
                                 const std::vector<std::string>& contributors);

// One frame of the output, with the contributors' frames at that moment
// (pairs past the contributor count are ignored, missing ones are silence).
void push_curve_frame(CurveAnalyser& analyser, float left, float right,
                      std::span<const std::pair<float, float>> contributors);

// `n` frames at once: the output's two channels and, per contributor, its
// two channels (each at least `n` long). The points are exactly those of
// pushing the frames one by one.
void push_curve_block(CurveAnalyser& analyser, const float* left, const float* right,
                      std::span<const float* const> contributor_left,
                      std::span<const float* const> contributor_right, std::size_t n);

// The loudness series of a window, one value per point: raised to -70 where
// lower, and -70 where the series has no value (not yet full, silence, or
// past its end).
std::vector<double> floored_curve(const std::vector<std::optional<double>>& series,
                                  std::size_t points);

// Fills the analyser's momentary (4 blocks) and short-term (30 blocks)
// curves from the meter that heard the same frames, and gives the curves.
loudness::LevelCurves finish_curves(CurveAnalyser&& analyser, const loudness::LoudnessMeter& meter);

// Writes the curves (compact JSON) to `file` through a temporary file and a
// rename: a reader sees the old curves or the new ones, never a part.
Status write_curves_file(const std::filesystem::path& file, const loudness::LevelCurves& curves);

}  // namespace sorvani::render
