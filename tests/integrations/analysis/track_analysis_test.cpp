// Whole-track analysis over audio rendered by sox: click tracks of known
// tempo and phase, short songs of known key, a quiet intro before a loud
// drop, and the inputs that have no grid at all.

#include "integrations/analysis/track_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <limits>
#include <string>
#include <vector>

#include "integrations/analysis/sox_fixture.h"

namespace sorvani::analysis {
namespace {

using test::TempFolder;

std::string num(double value) { return std::to_string(value); }

double beat_seconds(double bpm) { return 60.0 / bpm; }

// Distance of `a` from `b` on a circle of circumference `period`.
double phase_distance(double a, double b, double period) {
  double d = std::fmod(a - b, period);
  if (d < 0) d += period;
  return std::min(d, period - d);
}

void expect_grid_invariants(const Analysis& a) {
  const double bar = 4 * beat_seconds(a.tempo);
  EXPECT_EQ(a.version, 1u);
  EXPECT_FALSE(a.edited);
  EXPECT_GE(a.first_beat, -0.05);
  EXPECT_LT(a.first_beat, bar - 0.05);
  EXPECT_GE(a.grid_strength, 0.0);
  EXPECT_LE(a.grid_strength, 1.0);
  const double whole_bars = std::floor((a.seconds - a.first_beat) / bar);
  EXPECT_EQ(static_cast<double>(a.bars.size()), std::max(0.0, whole_bars));
  if (!a.markers.empty()) {
    EXPECT_EQ(a.markers.front().start_bar, 1u);
    EXPECT_EQ(a.markers.back().end_bar, a.bars.size() + 1);
  }
  for (std::size_t i = 1; i < a.markers.size(); ++i)
    EXPECT_EQ(a.markers[i].start_bar, a.markers[i - 1].end_bar);
}

struct ClickCase {
  const char* name;
  double bpm;
  double offset;   // seconds of silence before the first click
  std::uint32_t rate;
  double expected_bpm;
};

class ClickTrack : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickTrack, TempoAndBeatPhaseFollowTheClicks) {
  const ClickCase c = GetParam();
  TempFolder folder;
  const double beat = beat_seconds(c.bpm);
  const int beats = static_cast<int>(30.0 / beat);
  const audio::DecodedAudio audio = test::synth_audio(
      folder, c.name, c.rate, 2,
      {"synth", "0.01", "whitenoise", "vol", "0.5", "pad", "0", num(beat - 0.01), "repeat",
       std::to_string(beats - 1), "pad", num(c.offset)});
  const Analysis a = analyse_set_track(audio);

  EXPECT_NEAR(a.seconds, c.offset + beats * beat, 0.01);
  EXPECT_NEAR(a.tempo, c.expected_bpm, 0.1);
  EXPECT_LT(phase_distance(a.first_beat, c.offset, beat_seconds(a.tempo)), 0.02)
      << "first beat " << a.first_beat;
  EXPECT_GT(a.grid_strength, 0.5);
  expect_grid_invariants(a);
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, ClickTrack,
    ::testing::Values(ClickCase{"bpm120", 120, 0.0, 44100, 120},
                      // A running sum of 0.05 steps would put 100 just below
                      // 100 and fold it up to 200.
                      ClickCase{"bpm100_offset", 100, 0.05, 44100, 100},
                      ClickCase{"bpm128_offset", 128, 0.3, 48000, 128},
                      ClickCase{"bpm140", 140, 0.0, 44100, 140},
                      ClickCase{"bpm174_offset", 174, 0.12, 44100, 174},
                      // Slow clicks are folded up an octave into [100, 200).
                      ClickCase{"bpm64_folded", 64, 0.0, 44100, 128}),
    [](const auto& info) { return std::string(info.param.name); });

// A four-bar chord loop over a kick on every beat, each chord a bar long.
audio::DecodedAudio chord_song(const TempFolder& folder, const std::string& name, double bpm,
                        int loops, const std::vector<std::vector<int>>& chords) {
  constexpr std::uint32_t rate = 44100;
  const double beat = beat_seconds(bpm);
  const int beats = loops * static_cast<int>(chords.size()) * 4;
  const auto kick = test::sox_synth(
      folder, name + "_kick", rate, 2,
      {"synth", "0.12", "sine", "150:45", "fade", "0", "0.12", "0.1", "vol", "0.8", "pad", "0",
       num(beat - 0.12), "repeat", std::to_string(beats - 1)});
  std::vector<std::filesystem::path> bars;
  for (std::size_t i = 0; i < chords.size(); ++i) {
    std::vector<std::string> effects = {"synth", num(4 * beat)};
    for (const int midi : chords[i]) {
      effects.push_back("sine");
      effects.push_back(num(440.0 * std::pow(2.0, (midi - 69) / 12.0)));
    }
    const std::string all = "1-" + std::to_string(chords[i].size());
    for (const std::string& e : {std::string("remix"), all, all, std::string("vol"),
                                 std::string("0.4")})
      effects.push_back(e);
    bars.push_back(test::sox_synth(folder, name + "_chord" + std::to_string(i), rate,
                                   static_cast<int>(chords[i].size()), effects));
  }
  std::vector<std::filesystem::path> sequence;
  for (int l = 0; l < loops; ++l) sequence.insert(sequence.end(), bars.begin(), bars.end());
  const auto harmony = test::sox_combine(folder, name + "_harmony", rate, {}, sequence);
  return test::read_raw_stereo(test::sox_combine(folder, name, rate, {"-m"}, {kick, harmony}),
                               rate);
}

struct SongCase {
  const char* name;
  std::vector<std::vector<int>> chords;  // MIDI notes per bar
  const char* key;
  const char* camelot;
};

class ChordSong : public ::testing::TestWithParam<SongCase> {};

TEST_P(ChordSong, KeyAndTempoOfASimpleSong) {
  const SongCase& c = GetParam();
  TempFolder folder;
  const Analysis a = analyse_set_track(chord_song(folder, c.name, 128, 5, c.chords));
  EXPECT_EQ(a.key.name, c.key);
  EXPECT_EQ(a.key.camelot, c.camelot);
  EXPECT_GT(a.key.confidence, 0.0);
  EXPECT_NEAR(a.tempo, 128, 0.1);
  expect_grid_invariants(a);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChordSong,
    ::testing::Values(
        // C - F - G - C
        SongCase{"c_major", {{48, 60, 64, 67}, {41, 60, 65, 69}, {43, 59, 62, 67}, {48, 60, 64, 67}},
                 "C major", "8B"},
        // Am - Dm - E - Am
        SongCase{"a_minor", {{45, 57, 60, 64}, {50, 57, 62, 65}, {52, 56, 59, 64}, {45, 57, 60, 64}},
                 "A minor", "8A"},
        // F#m - Bm - C# - F#m
        SongCase{"fsharp_minor",
                 {{42, 54, 57, 61}, {47, 54, 59, 62}, {49, 53, 56, 61}, {42, 54, 57, 61}},
                 "F# minor", "11A"}),
    [](const auto& info) { return std::string(info.param.name); });

// A quiet intro of hats, then a drop of kick, bass and louder hats; the
// intro's length in beats sets where the bar lines must fall.
class TrackSections : public ::testing::TestWithParam<int> {};

TEST_P(TrackSections, QuietIntroThenLoudDropSplitsAtTheDrop) {
  constexpr std::uint32_t rate = 44100;
  const int intro_beats = GetParam();
  const double beat = beat_seconds(128);
  const std::string drop_repeats = std::to_string(16 * 4 - 1);
  TempFolder folder;
  const auto intro = test::sox_synth(
      folder, "intro", rate, 2,
      {"synth", "0.03", "whitenoise", "vol", "0.05", "highpass", "6000", "pad", "0",
       num(beat - 0.03), "repeat", std::to_string(intro_beats - 1)});
  const auto kick = test::sox_synth(
      folder, "kick", rate, 2,
      {"synth", "0.12", "sine", "150:45", "fade", "0", "0.12", "0.1", "vol", "0.7", "pad", "0",
       num(beat - 0.12), "repeat", drop_repeats});
  const auto bass = test::sox_synth(folder, "bass", rate, 2,
                                    {"synth", num(64 * beat), "sine", "55", "vol", "0.3"});
  const auto hats = test::sox_synth(
      folder, "hats", rate, 2,
      {"synth", "0.03", "whitenoise", "vol", "0.2", "highpass", "6000", "pad", "0",
       num(beat - 0.03), "repeat", drop_repeats});
  const auto drop = test::sox_combine(folder, "drop", rate, {"-m"}, {kick, bass, hats});
  const Analysis a = analyse_set_track(
      test::read_raw_stereo(test::sox_combine(folder, "song", rate, {}, {intro, drop}), rate));

  EXPECT_NEAR(a.tempo, 128, 0.1);
  const double bar = 4 * beat_seconds(a.tempo);
  const double drop_time = intro_beats * beat;
  // Bar lines fall on the drop's beat, whatever the intro's length.
  EXPECT_LT(phase_distance(a.first_beat, drop_time, bar), 0.03) << "first beat " << a.first_beat;
  ASSERT_EQ(a.markers.size(), 2u);
  EXPECT_EQ(a.markers[0].id, "intro");
  EXPECT_EQ(a.markers[0].kind, "intro");
  EXPECT_EQ(a.markers[1].id, "drop1");
  EXPECT_EQ(a.markers[1].group, "drop1");
  // The drop marker opens on the bar in which the drop begins (the grid may
  // put that bar line a few milliseconds after the first kick).
  const double drop_start = a.first_beat + (a.markers[1].start_bar - 1) * bar;
  EXPECT_GT(drop_time, drop_start - beat / 2);
  EXPECT_LT(drop_time, drop_start + bar);
  // The drop is louder and lower than the intro, bar by bar.
  ASSERT_GE(a.bars.size(), 30u);
  EXPECT_GT(a.bars[20].rms_db, a.bars[5].rms_db + 20);
  EXPECT_GT(a.bars[20].low, 0.5f);
  EXPECT_LT(a.bars[5].low, 0.01f);
  expect_grid_invariants(a);
}

INSTANTIATE_TEST_SUITE_P(IntroBeats, TrackSections, ::testing::Values(64, 62, 65));

void expect_no_grid(const Analysis& a) {
  EXPECT_EQ(a.tempo, 120.0);
  EXPECT_EQ(a.first_beat, 0.0);
  EXPECT_EQ(a.grid_strength, 0.0);
  EXPECT_EQ(a.key.name, "C major");
  EXPECT_EQ(a.key.camelot, "8B");
  EXPECT_EQ(a.key.confidence, 0.0);
}

struct NoGridCase {
  const char* name;
  std::vector<float> samples;
  std::uint32_t rate;
  double seconds;
  std::size_t bars;  // two-second bars of the 120 BPM default
};

TEST(NoGrid, SilenceShortAndEmptyInputGetTheDefaultGrid) {
  const std::vector<NoGridCase> cases = {
      {"ten seconds of silence", std::vector<float>(2 * 441000, 0.0f), 44100, 10.0, 5},
      // 34303 frames: one short of 64 onset frames.
      {"just under 64 onset frames", std::vector<float>(2 * 34303, 0.25f), 44100,
       34303.0 / 44100, 0},
      {"three seconds of silence at 8 kHz", std::vector<float>(2 * 3 * 8000, 0.0f), 8000, 3.0, 1},
      {"empty", {}, 44100, 0.0, 0},
      {"one lone value", {0.5f}, 48000, 1.0 / 48000, 0},
      {"sample rate 0", std::vector<float>(1000, 0.1f), 0, 0.0, 0},
  };
  for (const NoGridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis a = analyse_set_track(c.samples, c.rate);
    expect_no_grid(a);
    EXPECT_DOUBLE_EQ(a.seconds, c.seconds);
    ASSERT_EQ(a.bars.size(), c.bars);
    if (c.bars == 0) {
      EXPECT_TRUE(a.markers.empty());
      continue;
    }
    // Bars that are all alike form one section, a drop over the whole track.
    ASSERT_EQ(a.markers.size(), 1u);
    EXPECT_EQ(a.markers[0].id, "drop1");
    EXPECT_EQ(a.markers[0].kind, "drop");
    EXPECT_EQ(a.markers[0].group, "drop1");
    EXPECT_EQ(a.markers[0].start_bar, 1u);
    EXPECT_EQ(a.markers[0].end_bar, c.bars + 1);
  }
  const Analysis silence = analyse_set_track(cases[0].samples, cases[0].rate);
  for (const BarLevel& bar : silence.bars) {
    EXPECT_FLOAT_EQ(bar.rms_db, -150.0f);
    EXPECT_EQ(bar.low, 0.0f);
  }
}

TEST(BadSamples, NonFiniteAndHugeValuesStillGiveFiniteFigures) {
  std::vector<float> samples(2 * 44100 * 6);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t frame = i / 2;
    samples[i] = frame % 22050 < 400 ? 0.8f : 0.01f;
  }
  samples[1000] = std::numeric_limits<float>::quiet_NaN();
  samples[90001] = std::numeric_limits<float>::infinity();
  samples[200000] = -std::numeric_limits<float>::infinity();
  samples[300000] = std::numeric_limits<float>::max();
  samples[300001] = std::numeric_limits<float>::max();
  const Analysis a = analyse_set_track(samples, 44100);
  EXPECT_TRUE(std::isfinite(a.tempo));
  EXPECT_TRUE(std::isfinite(a.first_beat));
  EXPECT_TRUE(std::isfinite(a.grid_strength));
  EXPECT_TRUE(std::isfinite(a.key.confidence));
  ASSERT_FALSE(a.bars.empty());
  for (const BarLevel& bar : a.bars) {
    EXPECT_TRUE(std::isfinite(bar.rms_db));
    EXPECT_TRUE(std::isfinite(bar.low));
  }
  expect_grid_invariants(a);
}

TEST(MonoMixdown, AveragesPairsAndKeepsALoneLastValue) {
  const std::vector<float> mono = mono_mixdown(std::vector<float>{1.0f, 0.0f, -0.5f, 0.25f, 0.75f});
  EXPECT_EQ(mono, (std::vector<float>{0.5f, -0.125f, 0.75f}));
  const Analysis odd = analyse_set_track(std::vector<float>{0.1f, 0.2f, 0.3f}, 2);
  EXPECT_DOUBLE_EQ(odd.seconds, 1.0);  // two frames at 2 Hz
}

TEST(MonoMixdown, NonFiniteFramesBecomeSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> mono = mono_mixdown(std::vector<float>{nan, 1.0f, inf, -inf, 0.5f, 0.5f, inf});
  EXPECT_EQ(mono, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f}));
}

TEST(HannWindow, PeriodicAndSymmetric) {
  const std::vector<float> w = hann_window(2048);
  ASSERT_EQ(w.size(), 2048u);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[1024], 1.0f);
  EXPECT_FLOAT_EQ(w[512], 0.5f);
  for (std::size_t i = 1; i < 1024; ++i) EXPECT_NEAR(w[i], w[2048 - i], 1e-6f) << i;
}

TEST(OnsetComponent, MatchesTheDirectFourierSum) {
  std::vector<double> onset(5000);
  for (std::size_t t = 0; t < onset.size(); ++t) onset[t] = std::fmod(t * 0.37, 1.0) + (t % 43 == 0);
  const double rate = 86.1328125;
  for (const double hz : {0.0, 2.0, 2.13333, 8.5}) {
    std::complex<double> direct = 0.0;
    for (std::size_t t = 0; t < onset.size(); ++t)
      direct += onset[t] * std::polar(1.0, -2.0 * M_PI * hz * t / rate);
    const std::complex<double> fast = onset_component(onset, rate, hz);
    EXPECT_NEAR(fast.real(), direct.real(), 1e-6 * onset.size()) << hz;
    EXPECT_NEAR(fast.imag(), direct.imag(), 1e-6 * onset.size()) << hz;
  }
}

// The phasor loop one frequency at a time, as the tempo search ran it before
// frequencies were computed side by side.
std::complex<double> component_alone(std::span<const double> onset, double rate, double hz) {
  const double step = -2.0 * std::numbers::pi * hz / rate;
  const double rot_re = std::cos(step), rot_im = std::sin(step);
  double z_re = 1.0, z_im = 0.0, sum_re = 0.0, sum_im = 0.0;
  for (const double value : onset) {
    sum_re += value * z_re;
    sum_im += value * z_im;
    const double re = z_re * rot_re - z_im * rot_im;
    const double im = z_re * rot_im + z_im * rot_re;
    z_re = re;
    z_im = im;
    const double norm = z_re * z_re + z_im * z_im;
    if (norm < 0.9999 || norm > 1.0001) {
      const double magnitude = std::sqrt(norm);
      z_re /= magnitude;
      z_im /= magnitude;
    }
  }
  return {sum_re, sum_im};
}

// Frequencies in more than one group, each in a different lane than alone:
// the tempo search picks among near-equal scores, so every value must be
// the one-frequency loop's to the bit.
TEST(OnsetComponent, SideBySideEachIsExactlyItsOwnLoop) {
  std::vector<double> onset(40000);
  for (std::size_t t = 0; t < onset.size(); ++t) onset[t] = std::fmod(t * 0.37, 1.0) + (t % 43 == 0);
  const double rate = 86.1328125;
  const std::vector<double> hz = {0.0, 0.3, 1.7, 2.13333, 4.26666, 8.5, 13.0, 21.0, 33.3, 40.0, 43.0};
  std::vector<std::complex<double>> together(hz.size());
  onset_components(onset, rate, hz, together.data());
  for (std::size_t i = 0; i < hz.size(); ++i) {
    const std::complex<double> alone = component_alone(onset, rate, hz[i]);
    EXPECT_EQ(together[i], alone) << hz[i] << " Hz";
    EXPECT_EQ(onset_component(onset, rate, hz[i]), alone) << hz[i] << " Hz";
  }
}

TEST(BeatGrid, TooFewOnsetFramesOrNoOnsetsGiveTheDefault) {
  const std::vector<std::vector<double>> inputs = {
      std::vector<double>(63, 1.0), std::vector<double>(500, 0.0), {}};
  for (const auto& onset : inputs) {
    const BeatGrid grid = find_beat_grid(onset, 86.0);
    EXPECT_EQ(grid.tempo, 120.0);
    EXPECT_EQ(grid.first_beat, 0.0);
    EXPECT_EQ(grid.grid_strength, 0.0);
  }
}

TEST(GridCells, CountsAndSumsFollowTheCellBounds) {
  // Two seconds of DC at 1000 Hz: the low-pass keeps it, the high-pass not.
  const std::vector<float> mono(2000, 0.5f);
  const std::vector<double> onset(5, 1.0);  // frames at 0.0359 + 0.512 t seconds
  const std::vector<GridCell> cells = grid_cells(mono, onset, 1000, -0.25, 0.5);
  ASSERT_EQ(cells.size(), 4u);  // floor((2 + 0.25) / 0.5)
  const std::uint64_t expected_samples[] = {250, 500, 500, 500};
  const double expected_onsets[] = {1, 1, 1, 1};  // the frame at 2.084 s falls past the end
  for (std::size_t k = 0; k < cells.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(cells[k].samples, expected_samples[k]);
    EXPECT_DOUBLE_EQ(cells[k].energy, 0.25 * expected_samples[k]);
    EXPECT_DOUBLE_EQ(cells[k].onset, expected_onsets[k]);
    EXPECT_LT(cells[k].high, 0.01 * cells[k].energy);
  }
  EXPECT_NEAR(cells[3].low, cells[3].energy, 0.01 * cells[3].energy);

  EXPECT_TRUE(grid_cells(mono, onset, 1000, 2.5, 0.5).empty());  // origin past the end
  EXPECT_TRUE(grid_cells(mono, onset, 1000, 0.0, 3.0).empty());  // not one whole cell
  EXPECT_TRUE(grid_cells(mono, onset, 0, 0.0, 0.5).empty());
}

// Beats of equal level but an accent every fourth beat from `accent`.
std::vector<GridCell> accented_beats(std::size_t count, std::size_t accent) {
  std::vector<GridCell> beats(count);
  for (std::size_t i = 0; i < count; ++i) {
    const bool loud = i % 4 == accent;
    beats[i] = {loud ? 4.0 : 1.0, loud ? 3.0 : 0.1, 0.2, loud ? 2.0 : 0.5, 1000};
  }
  // A change of section a few bars in, on the accented beat.
  for (std::size_t i = 40 + accent; i < count; ++i) beats[i].energy *= 3.0;
  return beats;
}

TEST(DownbeatPhase, FollowsTheAccentOnlyWithSixtyFourBeats) {
  for (std::size_t accent = 0; accent < 4; ++accent) {
    SCOPED_TRACE(accent);
    EXPECT_EQ(downbeat_phase(accented_beats(96, accent)), static_cast<int>(accent));
    EXPECT_EQ(downbeat_phase(accented_beats(63, accent)), 0);
  }
}

}  // namespace
}  // namespace sorvani::analysis
