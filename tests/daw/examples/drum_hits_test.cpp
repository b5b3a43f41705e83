// The drum-hit detector against real drums: General MIDI kits rendered by
// fluidsynth from MIDI files written by csvmidi, compared with the note-ons
// that made them, with aubio's spectral-flux onsets on the same files
// reported beside; and the detector's own edge cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "daw/examples/analysis.h"
#include "support/drums.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::examples {
namespace {

namespace stdfs = std::filesystem;

using testing::DrumNote;

constexpr double kTolerance = 0.030;

// A drum track of lone hits (one drum at a time), at 120 BPM, 480 ticks a
// beat: a fixed mix of the three kinds at uneven gaps.
std::vector<DrumNote> drum_pattern() {
  const char* order[] = {"kick", "hat", "snare", "hat", "kick", "kick", "snare", "hat",
                         "hat",  "kick", "snare", "snare", "hat", "kick", "hat", "snare"};
  const int gaps[] = {240, 360, 240, 480, 300, 360, 240, 360};  // ticks
  std::vector<DrumNote> notes;
  int tick = 480;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 16; ++i) {
      notes.push_back({tick / 960.0, order[(i + round * 5) % 16]});
      tick += gaps[(i + round) % 8];
    }
  }
  return notes;
}

// Onsets matched one to one within the tolerance, in time order.
struct Scores {
  double f_measure = 0.0;
  double labels_right = 0.0;  // of the matched onsets
};

Scores score(const std::vector<DrumNote>& truth, const std::vector<Hit>& found) {
  std::vector<bool> used(found.size(), false);
  int matched = 0, right = 0;
  for (const DrumNote& note : truth) {
    for (std::size_t j = 0; j < found.size(); ++j) {
      if (used[j] || std::fabs(found[j].t - note.t) > kTolerance) continue;
      used[j] = true;
      ++matched;
      right += found[j].label == note.label ? 1 : 0;
      break;
    }
  }
  const double precision = found.empty() ? 0.0 : static_cast<double>(matched) / found.size();
  const double recall = static_cast<double>(matched) / truth.size();
  Scores s;
  s.f_measure = precision + recall == 0 ? 0.0 : 2 * precision * recall / (precision + recall);
  s.labels_right = matched == 0 ? 0.0 : static_cast<double>(right) / matched;
  return s;
}

std::vector<Hit> aubio_onsets(const stdfs::path& wav) {
  const testing::ProgramOutput out =
      testing::run_program_output({"aubioonset", "-O", "specflux", "-i", wav.string()});
  std::vector<Hit> onsets;
  std::istringstream lines(out.out);
  double t = 0;
  while (lines >> t) onsets.push_back({t, "", false});
  return onsets;
}

TEST(DrumHits, FluidsynthDrumsGiveTheirNoteOns) {
  testing::TempFolder dir;
  const std::vector<DrumNote> notes = drum_pattern();
  const stdfs::path wav = testing::render_drums(dir.path(), notes);
  auto audio = read_wav_f32(wav.string());
  ASSERT_TRUE(audio) << audio.error().message;
  const std::vector<Hit> hits =
      detect_drum_hits(audio->samples, audio->sample_rate, 0.0, 1e9);
  const Scores ours = score(notes, hits);
  const Scores aubio = score(notes, aubio_onsets(wav));
  std::printf("drum hits over %zu lone notes: F %.3f, labels right %.3f; aubioonset specflux: F %.3f\n",
              notes.size(), ours.f_measure, ours.labels_right, aubio.f_measure);
  EXPECT_GE(ours.f_measure, 0.9);
  EXPECT_GE(ours.labels_right, 0.8);
}

std::vector<float> stereo_clicks(std::size_t frames, const std::vector<std::size_t>& at) {
  std::vector<float> samples(2 * frames, 0.0f);
  for (std::size_t start : at) {
    // A short decaying burst of noise-like alternation: energy in every band.
    for (std::size_t n = 0; n < 480 && start + n < frames; ++n) {
      const float v = static_cast<float>((n % 2 ? 0.8 : -0.8) * std::exp(-double(n) / 120.0));
      samples[2 * (start + n)] = v;
      samples[2 * (start + n) + 1] = v;
    }
  }
  return samples;
}

TEST(DrumHits, EdgesOfTheStretch) {
  const std::vector<float> silence(2 * 48000, 0.0f);
  EXPECT_TRUE(detect_drum_hits(silence, 48000, 0.0, 1.0).empty());

  const std::vector<float> clicks = stereo_clicks(48000, {1100, 24000});
  // 2047 frames are too short; 2048 give five analysis frames.
  EXPECT_TRUE(detect_drum_hits(clicks, 48000, 0.0, 2047.0 / 48000).empty());
  EXPECT_TRUE(detect_drum_hits(clicks, 48000, 0.5, 0.2).empty());
  for (const Hit& hit : detect_drum_hits(clicks, 48000, 0.0, 2048.0 / 48000)) {
    EXPECT_DOUBLE_EQ(hit.t, 512.0 / 48000);  // frame 2 is the only one that can peak
  }
  // Timed from the start of the samples, not of the stretch.
  const std::vector<Hit> late = detect_drum_hits(clicks, 48000, 0.4, 1.0);
  ASSERT_FALSE(late.empty());
  EXPECT_GE(late.front().t, 0.4);
  EXPECT_NEAR(late.front().t, 0.5, 0.03);
  EXPECT_TRUE(late.front().suggested);
}

TEST(DrumHits, TwoHitsCloserThanTheGapGiveOne) {
  const std::vector<float> pair = stereo_clicks(48000, {12000, 12000 + 1440});  // 30 ms apart
  const std::vector<Hit> hits = detect_drum_hits(pair, 48000, 0.0, 1.0);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].t, 0.25, 0.03);
}

}  // namespace
}  // namespace sorvani::examples
