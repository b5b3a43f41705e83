#pragma once
// A click track made as it is read, for analysing long tracks without a file
// and without holding them: a click on every beat, louder on each bar's
// first, optionally over a steady tone, optionally quiet at the start. Notes
// the most heap in use at any read.

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "daw/audio/block_reader.h"

namespace sorvani::testing {

struct ClickSettings {
  std::uint32_t rate = 44100;
  double seconds = 30;
  double bpm = 120;
  double offset = 0;         // seconds of silence before the first click
  double accent = 0.9;       // level of each bar's first click
  double beat_level = 0.4;   // level of the other clicks
  double tone_hz = 0;        // a steady sine under the clicks; 0 for none
  double quiet_until = 0;    // seconds at -20 dB from the start
};

// Bytes the heap has handed out and not yet taken back.
inline std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class ClickTrack final : public audio::BlockReader {
 public:
  ClickTrack(const ClickSettings& settings, std::size_t* most_heap = nullptr)
      : s_(settings),
        frames_(static_cast<std::uint64_t>(settings.seconds * settings.rate)),
        most_heap_(most_heap) {}

  std::uint32_t sample_rate() const override { return s_.rate; }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return frames_; }
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override {
    if (most_heap_ != nullptr) *most_heap_ = std::max(*most_heap_, heap_in_use());
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_ - next_));
    const double beat_frames = 60.0 * s_.rate / s_.bpm;
    for (std::size_t i = 0; i < n; ++i, ++next_) {
      const double t = static_cast<double>(next_) / s_.rate;
      double x = 0.0;
      const double beats = (t - s_.offset) * s_.bpm / 60.0;
      if (beats >= 0) {
        const double into = (beats - std::floor(beats)) * beat_frames;
        const bool accent = static_cast<std::uint64_t>(beats) % 4 == 0;
        if (into < 200) x = std::sin(into * 0.3) * std::exp(-into / 60) * (accent ? s_.accent : s_.beat_level);
      }
      if (s_.tone_hz > 0) x += 0.2 * std::sin(2 * 3.141592653589793 * s_.tone_hz * t);
      if (t < s_.quiet_until) x *= 0.1;
      out[0][i] = out[1][i] = static_cast<float>(x);
    }
    return n;
  }
  Status seek(std::uint64_t frame) override {
    next_ = std::min(frame, frames_);
    return ok_status();
  }

 private:
  ClickSettings s_;
  std::uint64_t frames_;
  std::size_t* most_heap_;
  std::uint64_t next_ = 0;
};

}  // namespace sorvani::testing
