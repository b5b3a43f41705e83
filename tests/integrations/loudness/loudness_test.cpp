/*
 * Drives the streaming loudness meter in two ways: with frames or blocks computed in the test, and
 * with WAV files that sox makes and a reader feeds in sample by sample. A meter is made for a rate
 * and a channel count, takes its signal in order, and is then handed to finish_loudness, which
 * gives the summary. The tests move the meter into that call, so they read its blocks and its
 * momentary series beforehand. Figures that a signal is too short or too quiet to give are
 * expected to be absent, not zero.
 */
#include "integrations/loudness/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "daw/audio/audio_test_support.h"
#include "daw/audio/wav.h"

namespace sorvani::loudness {
namespace {

using testing::ScratchDir;

// Runs a whole WAV file through a meter.
LoudnessMeter meter_file(const std::string& path) {
  // EXPECT and an explicit return stand here because ASSERT can't be used in a function that
  // returns a value. After a failed open the caller gets a meter that heard nothing, and the test
  // still ends as failed.
  auto reader = audio::WavReader::open(path);
  EXPECT_TRUE(reader.ok()) << path;
  if (!reader.ok()) return new_loudness_meter(48000, 2);
  const std::size_t channels = reader->header().channels;
  LoudnessMeter meter = new_loudness_meter(reader->header().sample_rate, channels);
  std::vector<double> frame;
  double x;
  // The reader hands out interleaved samples one at a time, so a frame is gathered until it has
  // one sample per channel. Samples left over from an incomplete last frame are not pushed.
  while (reader->next_scaled(x)) {
    frame.push_back(x);
    if (frame.size() == channels) {
      push_loudness_frame(meter, frame);
      frame.clear();
    }
  }
  return meter;
}

LoudnessSummary summarise_file(const std::string& path) { return finish_loudness(meter_file(path)); }

// A stereo 48 kHz float file of 1 kHz sine segments, each (seconds, dBFS).
std::string sine_segments(const ScratchDir& dir, const std::string& name,
                          const std::vector<std::pair<double, double>>& segments) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string part = dir.file(name + "-" + std::to_string(i) + ".wav");
    // The sine is made at full scale first and then turned down, so the gain in dB is also the
    // tone's peak in dBFS.
    EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", part, "synth",
                              std::to_string(segments[i].first), "sine", "1000", "gain",
                              std::to_string(segments[i].second)}));
    parts.push_back(part);
  }
  const std::string path = dir.file(name + ".wav");
  if (parts.size() == 1) {
    std::filesystem::rename(parts[0], path);
  } else {
    // sox takes the last name as its output and joins the inputs before it in order, so the output
    // path must be appended after all the segments. With a single segment there is nothing to join
    // and a rename does.
    parts.push_back(path);
    EXPECT_TRUE(testing::sox(parts));
  }
  return path;
}

TEST(LoudnessMeter, BlockLengthIsATenthOfASecondRoundedHalfUp) {
  // A tenth of 11025 is 1102.5 and rounds up to 1103; a tenth of 14 is 1.4 and rounds down to 1. A
  // rate of 0 would give an empty block, so the length is held at 1 frame or more, as is the
  // channel count below.
  const std::vector<std::pair<std::uint32_t, std::size_t>> cases = {
      {44100, 4410}, {48000, 4800}, {11025, 1103}, {14, 1}, {0, 1}};
  for (const auto& [rate, frames] : cases) EXPECT_EQ(new_loudness_meter(rate, 2).block_frames, frames) << rate;
  EXPECT_EQ(new_loudness_meter(48000, 0).channels, 1u);
}

TEST(LoudnessMeter, OversamplingDependsOnTheRate) {
  // The factor drops from 4 to 2 at exactly 96000 Hz. There is one phase fewer than the factor,
  // since the samples themselves serve as the remaining one: 4 gives 3 and 2 gives 1.
  const std::vector<std::tuple<std::uint32_t, unsigned, std::size_t>> cases = {
      {44100, 4, 3}, {95999, 4, 3}, {96000, 2, 1}, {192000, 2, 1}};
  for (const auto& [rate, factor, phases] : cases) {
    const TruePeakDetector d = new_true_peak_detector(rate, 2);
    EXPECT_EQ(d.oversampling, factor) << rate;
    EXPECT_EQ(d.phases.size(), phases) << rate;
    for (const auto& taps : d.phases) {
      // Taps that sum to 1 pass a constant signal through unchanged. Any other sum would scale the
      // values read between the samples, and the peak with them.
      double sum = 0;
      for (double t : taps) sum += t;
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
  }
}

TEST(LoudnessMeter, SilenceAndShortSignalsLeaveFiguresAbsent) {
  struct Case {
    const char* name;
    double seconds;
    double amplitude;
    bool integrated, short_term;
  };
  // A block is 4800 frames here. 350 ms is 16800 frames, or 3 whole blocks, one short of a
  // momentary window; one second fills that window but not the 30 blocks of a short-term one,
  // which 3.1 seconds does with 31.
  const std::vector<Case> cases = {
      {"digital silence", 5.0, 0.0, false, false},
      {"350 ms", 0.35, 0.5, false, false},
      {"one second", 1.0, 0.5, true, false},
      {"3.1 seconds", 3.1, 0.5, true, true},
  };
  for (const auto& c : cases) {
    LoudnessMeter meter = new_loudness_meter(48000, 2);
    const auto frames = static_cast<std::size_t>(c.seconds * 48000);
    for (std::size_t i = 0; i < frames; ++i) {
      const double x = c.amplitude * std::sin(2 * std::numbers::pi * 997.0 * i / 48000.0);
      const double frame[2] = {x, x};
      push_loudness_frame(meter, frame);
    }
    // Taken before the meter is moved away below. The series has an entry for each block, and the
    // first three are absent because a window of four blocks ends no earlier than block 3.
    const auto momentary = loudness_series(meter, kMomentaryBlocks);
    EXPECT_EQ(momentary.size(), meter.blocks.size()) << c.name;
    for (std::size_t k = 0; k < momentary.size(); ++k)
      EXPECT_EQ(momentary[k].has_value(), c.integrated && k >= 3) << c.name << " block " << k;
    const LoudnessSummary s = finish_loudness(std::move(meter));
    EXPECT_EQ(s.integrated.has_value(), c.integrated) << c.name;
    EXPECT_EQ(s.momentary_max.has_value(), c.integrated) << c.name;
    EXPECT_EQ(s.short_term_max.has_value(), c.short_term) << c.name;
    EXPECT_EQ(s.range.has_value(), c.short_term) << c.name;
    EXPECT_EQ(s.range_low.has_value(), c.short_term) << c.name;
    if (c.amplitude == 0.0) {
      EXPECT_EQ(s.true_peak, 0.0);
    }
  }
}

TEST(LoudnessMeter, SixChannelWeightingMutesTheFourthChannel) {
  LoudnessMeter meter = new_loudness_meter(48000, 6);
  for (std::size_t i = 0; i < 48000; ++i) {
    double frame[6] = {0, 0, 0, 0, 0, 0};
    // Index 3 is the low-frequency channel in the usual 5.1 order, which loudness leaves out. With
    // sound there alone no loudness is found, yet the true peak below still reads 0.25, as it
    // takes no channel weights.
    frame[3] = 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0);
    push_loudness_frame(meter, frame);
  }
  const LoudnessSummary s = finish_loudness(std::move(meter));
  EXPECT_FALSE(s.integrated.has_value());
  EXPECT_NEAR(s.true_peak, 0.25, 0.01);
}

TEST(LoudnessMeter, TruePeakIsNeverBelowTheLargestSample) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-0.9, 0.9);
  // One rate on each side of 96000 Hz, so that both oversampling factors are tried. The seed is
  // fixed, which makes the noise the same on every run.
  for (std::uint32_t rate : {44100u, 96000u}) {
    LoudnessMeter meter = new_loudness_meter(rate, 2);
    double largest = 0;
    for (int i = 0; i < 20000; ++i) {
      const double frame[2] = {noise(random), noise(random) * 0.5};
      largest = std::max({largest, std::fabs(frame[0]), std::fabs(frame[1])});
      push_loudness_frame(meter, frame);
    }
    EXPECT_GE(finish_loudness(std::move(meter)).true_peak, largest) << rate;
  }
}

TEST(LoudnessMeter, NonFiniteSamplesDoNotPoisonTheMaxima) {
  LoudnessMeter meter = new_loudness_meter(48000, 1);
  for (int i = 0; i < 48000; ++i) {
    const double frame[1] = {i == 100 ? std::nan("") : 0.5 * std::sin(i * 0.1)};
    push_loudness_frame(meter, frame);
  }
  const LoudnessSummary s = finish_loudness(std::move(meter));
  EXPECT_TRUE(std::isfinite(s.true_peak));
  // The sine moves 0.1 radian a sample, so some sample lies within 0.05 of a crest and reaches at
  // least 0.5 * cos(0.05), about 0.499. A meter that stopped tracking its maximum at the NaN would
  // fall short of 0.49.
  EXPECT_GE(s.true_peak, 0.49);
}

// A NaN or an infinity is heard as silence: it would otherwise stay in the
// K-weighting's memory and leave no loudness for the rest of the signal.
TEST(LoudnessMeter, ANonFiniteSampleCountsAsSilence) {
  for (const double bad : {std::nan(""), double{INFINITY}, -double{INFINITY}}) {
    LoudnessMeter with_bad = new_loudness_meter(48000, 2), with_zero = new_loudness_meter(48000, 2);
    // Four seconds are needed for the range to exist, since it is drawn from windows of three
    // seconds. Just one sample in the left channel differs between the two meters.
    for (int i = 0; i < 48000 * 4; ++i) {
      const double x = 0.5 * std::sin(i * 0.05);
      const double frame[2] = {i == 1000 ? bad : x, x};
      const double zeroed[2] = {i == 1000 ? 0.0 : x, x};
      push_loudness_frame(with_bad, frame);
      push_loudness_frame(with_zero, zeroed);
    }
    EXPECT_EQ(with_bad.blocks, with_zero.blocks);
    const LoudnessSummary s = finish_loudness(std::move(with_bad));
    const LoudnessSummary expected = finish_loudness(std::move(with_zero));
    // Two absent figures would compare as equal, so the presence of one is required before the
    // comparison means anything.
    ASSERT_TRUE(s.integrated.has_value()) << bad;
    EXPECT_EQ(s.integrated, expected.integrated) << bad;
    EXPECT_EQ(s.range, expected.range) << bad;
    EXPECT_EQ(s.true_peak, expected.true_peak) << bad;
  }
}

// Blocks of any size give exactly what pushing frame by frame gives, from
// 32-bit and 64-bit samples alike.
TEST(LoudnessMeter, BlocksOfAnySizeMatchFrameByFramePushes) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-0.7f, 0.7f);
  // 192123 frames make 40 blocks of 4800 and 123 frames more, so the signal ends inside an
  // unfinished block.
  constexpr std::size_t kFrames = 48000 * 4 + 123;
  std::vector<float> left(kFrames), right(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    // The slow swell moves the left channel between silence and full level, which gives the
    // windows different loudness and the range something to measure.
    left[i] = noise(random) * static_cast<float>(0.5 + 0.5 * std::sin(i * 1e-4));
    right[i] = noise(random) * 0.25f;
  }
  LoudnessMeter by_frame = new_loudness_meter(48000, 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double frame[2] = {left[i], right[i]};
    push_loudness_frame(by_frame, frame);
  }
  const std::vector<double> blocks = by_frame.blocks;
  const LoudnessSummary expected = finish_loudness(std::move(by_frame));

  // Widening a float to a double loses nothing, so both sample types carry the same values and the
  // results can be compared with ==.
  const std::vector<double> wide_left(left.begin(), left.end()), wide_right(right.begin(), right.end());
  // One frame at a time, a length that divides the meter's own block of 4800, that block itself,
  // and 7777, which puts the meter's block ends at shifting places inside a push.
  for (std::size_t block : {1, 100, 4800, 7777}) {
    for (bool wide : {false, true}) {
      LoudnessMeter meter = new_loudness_meter(48000, 2);
      for (std::size_t at = 0; at < kFrames; at += block) {
        const std::size_t n = std::min(block, kFrames - at);
        if (wide) {
          const double* channels[2] = {wide_left.data() + at, wide_right.data() + at};
          push_loudness_block(meter, channels, n);
        } else {
          const float* channels[2] = {left.data() + at, right.data() + at};
          push_loudness_block(meter, channels, n);
        }
      }
      EXPECT_EQ(meter.blocks, blocks) << "blocks of " << block;
      const LoudnessSummary s = finish_loudness(std::move(meter));
      EXPECT_EQ(s.integrated, expected.integrated) << "blocks of " << block;
      EXPECT_EQ(s.momentary_max, expected.momentary_max) << "blocks of " << block;
      EXPECT_EQ(s.short_term_max, expected.short_term_max) << "blocks of " << block;
      EXPECT_EQ(s.range, expected.range) << "blocks of " << block;
      EXPECT_EQ(s.true_peak, expected.true_peak) << "blocks of " << block;
    }
  }
}

// EBU Tech 3341 minimum requirements, made with sox.
TEST(LoudnessMeter, MeetsTheLoudnessCasesOfTech3341) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> segments;
    double integrated;
    bool check_maxima;
  };
  // A sine's mean square is 3.01 dB under its peak and the second channel adds 3.01 dB back, so a
  // 1 kHz tone reads its dBFS level as LUFS. In the relative gate case the ungated mean is about
  // -24.2, which sets a gate near -34.2 and drops the -36 stretches. The -72 ones already fall
  // under the absolute gate of -70.
  const std::vector<Case> cases = {
      {"sine at -23 dBFS", {{20, -23}}, -23.0, true},
      {"sine at -33 dBFS", {{20, -33}}, -33.0, true},
      {"relative gate", {{10, -36}, {60, -23}, {10, -36}}, -23.0, false},
      {"absolute gate", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const LoudnessSummary s = summarise_file(sine_segments(dir, "case" + std::to_string(i), c.segments));
    ASSERT_TRUE(s.integrated.has_value()) << c.name;
    EXPECT_NEAR(*s.integrated, c.integrated, 0.1) << c.name;
    if (c.check_maxima) {
      EXPECT_NEAR(*s.momentary_max, c.integrated, 0.1) << c.name;
      EXPECT_NEAR(*s.short_term_max, c.integrated, 0.1) << c.name;
    }
  }
}

// The tones fade in and out: a tone switched on at full level rings in any
// band-limited interpolation and would read a peak that is not in the tone.
TEST(LoudnessMeter, MeetsTheTruePeakCasesOfTech3341) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* frequency;
    const char* phase_percent;
    double dbtp;
  };
  // The phase is a percentage of a cycle: 12.5 is 45 degrees and 18.75 is 67.5. At a quarter of
  // the rate and 45 degrees, samples reach only 0.707 of the crest, so their own peak would read 3
  // dB too low and interpolation has to find the rest.
  const std::vector<Case> cases = {
      {"fs/4 at 0 degrees", "12000", "0", -6.0},    {"fs/4 at 45 degrees", "12000", "12.5", -6.0},
      {"fs/6 at 60 degrees", "8000", "16.667", -6.0}, {"fs/8 at 67.5 degrees", "6000", "18.75", -6.0},
      {"fs/4 at 45 degrees, full scale", "12000", "12.5", 0.0},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("tp.wav");
    ASSERT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", path, "synth",
                              "1", "sine", c.frequency, "0", c.phase_percent, "gain", std::to_string(c.dbtp),
                              "fade", "h", "0.05", "1", "0.05"}));
    const LoudnessSummary s = summarise_file(path);
    // The summary holds the true peak as a plain amplitude, so it is turned into decibels here.
    const double measured = 20 * std::log10(s.true_peak);
    EXPECT_GE(measured, c.dbtp - 0.4) << c.name;
    EXPECT_LE(measured, c.dbtp + 0.2) << c.name;
  }
}

// EBU Tech 3342 loudness range cases, made with sox.
TEST(LoudnessMeter, MeetsTheRangeCasesOfTech3342) {
  ScratchDir dir;
  struct Case {
    std::vector<std::pair<double, double>> segments;
    double range;
  };
  // The range is the distance between the quiet and the loud stretches that pass a gate 20 LU
  // under the mean. In the last case the mean is about -26.7, so the gate near -46.7 drops the -50
  // stretches and leaves -35 to -20, or 15. In the third it lies near -43 and keeps the -40
  // stretch.
  const std::vector<Case> cases = {
      {{{20, -20}, {20, -30}}, 10.0},
      {{{20, -20}, {20, -15}}, 5.0},
      {{{20, -40}, {20, -20}}, 20.0},
      {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LoudnessSummary s = summarise_file(sine_segments(dir, "lra" + std::to_string(i), cases[i].segments));
    ASSERT_TRUE(s.range.has_value()) << i;
    EXPECT_NEAR(*s.range, cases[i].range, 1.0) << "case " << i + 1;
  }
}

}  // namespace
}  // namespace sorvani::loudness
