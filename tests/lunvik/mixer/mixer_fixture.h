/*
 * Builds audio, segments, decks and plans as plain values and plays them through mix_timeline. A
 * test makes segments first, puts them in a deck, the decks in a plan, and hands that plan with
 * its tracks to render, which collects the delivered blocks into one Rendered. Decks refer to
 * tracks by index, so the track list must match those indices.
 */
#pragma once
// Small plans and tracks for the live mixer's tests, built by hand so each
// test shows exactly the schedule it plays.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "lang/mix/plan.h"
#include "lunvik/mixer/mixer.h"

namespace sorvani::mixer::testing {

inline std::vector<float> stereo_sine(std::size_t frames, double hz, double rate,
                                      double amplitude) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float x = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    s[2 * i] = x;
    s[2 * i + 1] = x;
  }
  return s;
}

inline mix::Segment whole_segment(double from, double to, double pos = 0, double rate = 1) {
  mix::Segment s;
  s.from = from;
  s.to = to;
  s.pos = pos;
  s.rate = rate;
  return s;
}

// An immediate change: it starts and ends at the same frame with the same value. The order settles
// which of two changes at one frame wins.
inline mix::ControlEvent set_control(std::string control, double at, double value,
                                     std::size_t order = 0) {
  return {std::move(control), at, at, value, value, order, 1};
}

// The id comes from the track index, so two decks made for one track share an id.
inline mix::PlanDeck deck_of(std::size_t track, std::vector<mix::Segment> segments) {
  mix::PlanDeck deck;
  deck.id = "d" + std::to_string(track);
  deck.track = track;
  deck.track_id = "t" + std::to_string(track);
  deck.segments = std::move(segments);
  return deck;
}

// At 120 BPM a bar of four beats lasts 2 s, hence twice the rate: 96000 frames at 48000 Hz.
inline mix::MixPlan plan_of(std::uint32_t rate, double length, std::vector<mix::PlanDeck> decks) {
  mix::MixPlan plan;
  plan.tempo = 120;
  plan.sample_rate = rate;
  plan.bar_frames = 2.0 * rate;
  plan.length = length;
  plan.decks = std::move(decks);
  return plan;
}

struct Rendered {
  std::vector<float> samples;  // interleaved
  MixResult result;
  std::size_t calls = 0;
};

// Blocks are appended as they arrive, so samples holds the window in order. On an error the check
// fails and result keeps its defaults.
inline Rendered render(const mix::MixPlan& plan, const std::vector<TrackAudio>& tracks,
                       double start = 0, double end = std::numeric_limits<double>::infinity(),
                       std::size_t threads = 1) {
  Rendered out;
  auto mixed = mix_timeline(
      plan, tracks, start, end,
      [&](std::span<const float> block) {
        out.samples.insert(out.samples.end(), block.begin(), block.end());
        ++out.calls;
      },
      threads);
  EXPECT_TRUE(mixed.ok()) << mixed.error().message;
  if (mixed) out.result = *mixed;
  return out;
}

}  // namespace sorvani::mixer::testing
