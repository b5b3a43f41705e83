#include "daw/arrange/measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <span>
#include <utility>

#include "daw/arrange/frequency_bins.h"
#include "daw/audio/block_reader.h"
#include "daw/audio/wav.h"
#include "daw/fft/fft.h"

namespace sorvani::arrange {
namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kMinWindow = 2048;
constexpr double kAmplitudeFloor = 1e-12;

// Saturating floor of a non-negative quotient, as a bar or quarter index.
std::uint64_t floor_index(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The per-bar sums of one pass, and the windows of the one bar being
// filled: frames arrive in song order, so a bar's spectrum is taken as soon
// as the next bar begins and no bar keeps its windows.
class BarAccumulator {
 public:
  BarAccumulator(double bar_frames, std::uint64_t bars, std::uint32_t sample_rate)
      : bar_frames_(bar_frames),
        quarter_(0.25 * bar_frames),
        bars_(bars),
        bin_hz_(static_cast<double>(sample_rate) / static_cast<double>(kWindow)),
        sums_(bars),
        fft_(kWindow) {
    out_.bars.assign(bars, BarStats{kNoFramesDb, kNoFramesDb, 0, 0, 0, 0, 0, 0});
    out_.decimated_mid.assign(decimated_length(bar_frames, bars), 0.0f);
    band_energy_.assign(kHighBands * spectra_count(out_.decimated_mid.size()), 0.0);
    for (std::size_t n = 0; n < kSpectrumValues; ++n) {
      spectrum_weight_[n] = spectrum_window(n) * spectrum_window(n);
    }
    for (std::size_t n = 0; n < kWindow; ++n) {
      const float phase = static_cast<float>(2.0 * std::numbers::pi * static_cast<double>(n) /
                                             static_cast<double>(kWindow));
      hann_[n] = 0.5f - 0.5f * std::cos(phase);
    }
    for (auto& window : windows_) window.reserve(kWindow);
  }

  // Frames t0, t0 + 1, ... in song order. The bar of each frame is the
  // floor of t ÷ bar_frames exactly as for a single frame; it is worked out
  // once per bar, and the window test runs only near the quarters' centres.
  void add_block(std::uint64_t t0, const float* left, const float* right, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      const std::uint64_t t = t0 + i;
      const std::uint64_t bar = floor_index(static_cast<double>(t) / bar_frames_);
      if (bar >= bars_) return;  // later frames lie further on
      if (bar != current_) start_bar(bar);
      const std::uint64_t end = std::min<std::uint64_t>(t + (n - i), next_bar_start_);
      add_run(t, end, left + i, right + i);
      i += static_cast<std::size_t>(end - t);
    }
  }

  BarMeasurement finish() {
    if (current_ != kNone) finish_bar(current_);
    current_ = kNone;
    close_block();
    out_.high_bands.resize(band_energy_.size());
    for (std::size_t i = 0; i < band_energy_.size(); ++i) {
      out_.high_bands[i] = static_cast<float>(std::sqrt(band_energy_[i]));
    }
    return std::move(out_);
  }

 private:
  struct Sums {
    double squares = 0.0;
    double mid_energy = 0.0;
    double side_energy = 0.0;
    float peak = 0.0f;
    std::uint32_t count = 0;
  };
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  void start_bar(std::uint64_t bar) {
    if (current_ != kNone) finish_bar(current_);
    current_ = bar;
    for (auto& window : windows_) window.clear();
    next_bar_start_ = first_frame_of(bar + 1);
    const double bar_start = static_cast<double>(bar) * bar_frames_;
    for (std::size_t q = 0; q < 4; ++q) {
      // A frame more than 2049 frames from a quarter's centre is in no
      // window; the exact test decides the frames within that reach.
      const double centre = bar_start + (static_cast<double>(q) + 0.5) * quarter_;
      near_[q] = {floor_index(centre - 2049.0), floor_index(centre + 2049.0) + 1};
    }
  }

  // The first frame t whose bar, floor(t ÷ bar_frames), is `bar` or later.
  std::uint64_t first_frame_of(std::uint64_t bar) const {
    const auto bar_of = [&](std::uint64_t t) { return floor_index(static_cast<double>(t) / bar_frames_); };
    std::uint64_t t = floor_index(std::ceil(static_cast<double>(bar) * bar_frames_));
    while (t > 0 && bar_of(t - 1) >= bar) --t;
    while (bar_of(t) < bar && t != std::numeric_limits<std::uint64_t>::max()) ++t;
    return t;
  }

  // The block being read is `block`: the one before it is whole.
  void open_block(std::size_t block) {
    if (block == open_block_) return;
    close_block();
    open_block_ = block;
  }

  // Until here the open block's sum of squares and its quarters' means'
  // share of it were summed: less the block's mean's share, what is left
  // sounds above its reach (a block the file covers only partly keeps a
  // little more than its own share). Each goes into the spectra whose
  // windows hold the block, theirs in the order of their values, as a
  // spectrum's own sum runs.
  void close_block() {
    if (open_block_ == kNoBlock) return;
    const std::size_t k = std::exchange(open_block_, kNoBlock);
    const double mean = out_.decimated_mid[k];
    const double quarters = std::exchange(open_quarters_, 0.0f);
    const double squares = std::exchange(open_squares_, 0.0f);
    const std::array<float, kHighBands> energy = {static_cast<float>(std::max(quarters - 16.0 * mean * mean, 0.0)),
                                                  static_cast<float>(std::max(squares - quarters, 0.0))};
    const std::size_t last = k / kSpectrumBlocksPerHop;
    const std::size_t reach = (kSpectrumValues - 1) / kSpectrumBlocksPerHop;
    for (std::size_t hop = last >= reach ? last - reach : 0; hop <= last; ++hop) {
      const std::size_t n = k - hop * kSpectrumBlocksPerHop;
      for (std::size_t b = 0; b < kHighBands; ++b) {
        band_energy_[hop * kHighBands + b] += spectrum_weight_[n] * static_cast<double>(energy[b]);
      }
    }
  }

  // The running sums of one run of frames, in the order the frames come.
  struct RunSums {
    double squares = 0.0;
    double mid_energy = 0.0;
    double side_energy = 0.0;
    float peak = 0.0f;
  };

  // Frames [t, end) of the current bar. Most frames lie in no quarter's
  // reach, so the run is taken in stretches that are wholly inside one or
  // outside all, and only the first kind tests each frame for a window;
  // the sums run on through the stretches unchanged.
  void add_run(std::uint64_t t, std::uint64_t end, const float* left, const float* right) {
    Sums& s = sums_[current_];
    RunSums sums;
    sums.peak = s.peak;
    for (std::uint64_t k = t; k < end;) {
      std::uint64_t until = end;
      bool near = false;
      for (const auto& [from, to] : near_) {
        if (k >= from && k < to) near = true;
        if (from > k) until = std::min(until, from);
        if (to > k) until = std::min(until, to);
      }
      const std::size_t at = static_cast<std::size_t>(k - t);
      if (near) {
        add_frames<true>(k, until, left + at, right + at, sums);
      } else {
        add_frames<false>(k, until, left + at, right + at, sums);
      }
      k = until;
    }
    s.squares += sums.squares;
    s.mid_energy += sums.mid_energy;
    s.side_energy += sums.side_energy;
    s.peak = sums.peak;
    s.count += static_cast<std::uint32_t>(end - t);
  }

  template <bool kNearWindow>
  void add_frames(std::uint64_t t, std::uint64_t end, const float* left, const float* right,
                  RunSums& out) {
    RunSums sums = out;
    float* decimated = out_.decimated_mid.data();
    const std::size_t decimated_size = out_.decimated_mid.size();
    for (std::uint64_t k = t; k < end;) {
      // A block's value is added up in a register and stored once.
      const std::size_t block = static_cast<std::size_t>(k / 16);
      const std::uint64_t block_end = std::min<std::uint64_t>(end, (k / 16 + 1) * 16);
      const bool kept = block < decimated_size;
      if (kept) open_block(block);
      float value = kept ? decimated[block] : 0.0f;
      double squares = kept ? open_squares_ : 0.0;
      double quarters = kept ? open_quarters_ : 0.0;
      for (; k < block_end; ++k) {
        const float l = *left++;
        const float r = *right++;
        sums.squares += (static_cast<double>(l) * l + static_cast<double>(r) * r) / 2.0;
        const float m = (l + r) * 0.5f;
        const float side = (l - r) * 0.5f;
        sums.mid_energy += static_cast<double>(m) * m;
        sums.side_energy += static_cast<double>(side) * side;
        const float al = std::fabs(l);
        const float ar = std::fabs(r);
        if (al > sums.peak) sums.peak = al;  // a NaN never compares greater
        if (ar > sums.peak) sums.peak = ar;
        value += 0.0625f * m;
        squares += static_cast<double>(m) * m;
        quarter_sum_ += m;
        if (k % 4 == 3) {
          quarters += static_cast<double>(quarter_sum_) * quarter_sum_ * 0.25;
          quarter_sum_ = 0.0f;
        }
        if constexpr (kNearWindow) add_to_window(k, m);
      }
      if (kept) {
        decimated[block] = value;
        open_squares_ = static_cast<float>(squares);
        open_quarters_ = static_cast<float>(quarters);
      }
    }
    out = sums;
  }

  void add_to_window(std::uint64_t t, float m) {
    const double w = static_cast<double>(t) - static_cast<double>(current_) * bar_frames_;
    const std::uint64_t q = floor_index(w / quarter_);
    if (q >= 4) return;
    std::vector<float>& window = windows_[q];
    if (window.size() < kWindow &&
        std::fabs(w - (static_cast<double>(q) + 0.5) * quarter_) < 2048.0) {
      window.push_back(m);
    }
  }

  void finish_bar(std::uint64_t bar) {
    const Sums& s = sums_[bar];
    if (s.count == 0) return;
    BarStats& stats = out_.bars[bar];
    const double rms = std::sqrt(s.squares / static_cast<double>(s.count));
    stats.rms_db = static_cast<float>(20.0 * std::log10(std::max(rms, kAmplitudeFloor)));
    stats.peak_db = 20.0f * std::log10(std::max(s.peak, static_cast<float>(kAmplitudeFloor)));
    stats.crest_db = stats.peak_db - stats.rms_db;
    stats.width =
        static_cast<float>(s.side_energy / std::max(s.mid_energy + s.side_energy, 1e-30));
    stats.low = stats.mid = stats.high = stats.centroid_hz = 0.0f;
    if (stats.rms_db < -80.0f) return;
    add_spectra(stats);
  }

  void add_spectra(BarStats& stats) {
    double total = 0.0, weighted = 0.0, low = 0.0, mid = 0.0, high = 0.0;
    for (const auto& window : windows_) {
      if (window.size() < kMinWindow) continue;
      double* in = fft_.input();
      for (std::size_t n = 0; n < kWindow; ++n) {
        in[n] = n < window.size() ? static_cast<double>(window[n] * hann_[n]) : 0.0;
      }
      fft_.execute();
      const std::complex<double>* bins = fft_.output();
      for (std::size_t k = 1; k < kWindow / 2; ++k) {
        const double p = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
        const double f = static_cast<double>(k) * bin_hz_;
        total += p;
        weighted += f * p;
        if (f < 150.0) {
          low += p;
        } else if (f < 4000.0) {
          mid += p;
        } else {
          high += p;
        }
      }
    }
    if (!(total > 0.0)) return;
    stats.low = static_cast<float>(low / total);
    stats.mid = static_cast<float>(mid / total);
    stats.high = static_cast<float>(high / total);
    stats.centroid_hz = static_cast<float>(weighted / total);
  }

  double bar_frames_;
  double quarter_;
  std::uint64_t bars_;
  double bin_hz_;
  std::vector<Sums> sums_;
  BarMeasurement out_;
  std::array<float, kWindow> hann_{};
  std::array<std::vector<float>, 4> windows_;
  std::uint64_t current_ = kNone;
  std::uint64_t next_bar_start_ = 0;
  // The sum of the frames of the quarter block being read: frames come in
  // song order, and a call may end inside a quarter.
  float quarter_sum_ = 0.0f;
  // The block being read, and its sums so far (as floats: a block a call
  // ends inside goes on from what was kept of it).
  static constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();
  std::size_t open_block_ = kNoBlock;
  float open_squares_ = 0.0f;
  float open_quarters_ = 0.0f;
  // kHighBands energies per spectrum, and the window's weights of them.
  std::vector<double> band_energy_;
  std::array<double, kSpectrumValues> spectrum_weight_{};
  std::array<std::pair<std::uint64_t, std::uint64_t>, 4> near_{};
  fft::RealFft fft_;
};

}  // namespace

std::size_t decimated_length(double bar_frames, std::uint64_t bars) {
  const double frames = std::ceil(bar_frames * static_cast<double>(bars));
  const std::uint64_t whole = floor_index(frames);
  return static_cast<std::size_t>(((whole + 1) / 16) + 1);
}

BarMeasurement measure_bars(audio::BlockReader& reader, std::uint64_t offset, double bar_frames,
                            std::uint64_t bars) {
  BarAccumulator acc(bar_frames, bars, reader.sample_rate());
  const std::size_t channels = std::max<std::size_t>(reader.channels(), 1);
  const std::uint64_t song_end_frame =
      static_cast<std::uint64_t>(std::ceil(bar_frames * static_cast<double>(bars)));
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(audio::kReadBlockFrames));
  std::vector<float*> out(channels);
  for (std::size_t c = 0; c < channels; ++c) out[c] = buffers[c].data();
  std::uint64_t t = offset;
  while (t < song_end_frame) {
    Result<std::size_t> got = reader.read(out, audio::kReadBlockFrames);
    if (!got || *got == 0) break;
    const float* left = buffers.front().data();
    const float* right = buffers.back().data();
    acc.add_block(t, left, right, *got);
    t += *got;
  }
  return acc.finish();
}

Result<BarMeasurement> measure_wav_bars(const std::string& path, std::uint64_t offset,
                                        double bar_frames, std::uint64_t bars) {
  auto reader = audio::open_wav_stream(path);
  if (!reader) return Error(path + ": " + reader.error().one_line());
  return measure_bars(**reader, offset, bar_frames, bars);
}

}  // namespace sorvani::arrange
