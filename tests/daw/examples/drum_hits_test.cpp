// The drum-hit detector against real drums: General MIDI kits rendered by
// fluidsynth from MIDI files written by csvmidi, compared with the note-ons
// that made them, with aubio's spectral-flux onsets on the same files
// reported beside; and the detector's own edge cases.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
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

// The notes of `bars` bars at `bpm`, from a pattern of sixteenth-note
// steps: each entry a step of the bar (0 to 15), a drum and a velocity.
struct Stroke {
  int step;
  const char* label;
  int velocity;
};

std::vector<DrumNote> bars_of(double bpm, int bars, const std::vector<Stroke>& pattern, double from = 0.5) {
  const double step = 60.0 / bpm / 4.0;
  std::vector<DrumNote> notes;
  for (int bar = 0; bar < bars; ++bar) {
    for (const Stroke& s : pattern) notes.push_back({from + (bar * 16 + s.step) * step, s.label, s.velocity});
  }
  std::stable_sort(notes.begin(), notes.end(), [](const DrumNote& a, const DrumNote& b) { return a.t < b.t; });
  return notes;
}

// Each drum alone at soft to hard velocities, in a shifting order.
std::vector<DrumNote> lone_hits_at_velocities() {
  const char* drums[] = {"kick", "snare", "hat"};
  std::vector<DrumNote> notes;
  double t = 0.5;
  int turn = 0;
  for (int velocity : {30, 50, 70, 90, 110, 127}) {
    for (int k = 0; k < 3; ++k) {
      notes.push_back({t, drums[(k + turn) % 3], velocity});
      t += 0.4;
    }
    ++turn;
  }
  return notes;
}

// A 32nd-note roll on the closed hat at 140 BPM, strokes 53.6 ms apart.
std::vector<DrumNote> hat_roll() {
  std::vector<DrumNote> notes;
  for (int k = 0; k < 64; ++k) notes.push_back({0.5 + k * 60.0 / 140.0 / 8.0, "hat", 110});
  return notes;
}

struct DrumMaterial {
  const char* name;
  std::vector<DrumNote> notes;
};

std::vector<DrumMaterial> drum_table() {
  return {
      {"lone hits, velocity 30 to 127", lone_hits_at_velocities()},
      {"kicks 110, snares 70", bars_of(120, 4, {{0, "kick", 110}, {4, "snare", 70}, {8, "kick", 110}, {12, "snare", 70}})},
      {"ghost snares under a backbeat",
       bars_of(100, 6,
               {{0, "kick", 110}, {3, "snare", 32}, {4, "snare", 110}, {6, "snare", 30}, {8, "kick", 110},
                {10, "kick", 100}, {11, "snare", 36}, {12, "snare", 110}, {14, "snare", 34}})},
      {"32nd hat roll at 140 BPM", hat_roll()},
      {"four on the floor",
       bars_of(124, 4, {{0, "kick", 110}, {2, "hat", 80}, {4, "kick", 110}, {6, "hat", 80}, {8, "kick", 110},
                        {10, "hat", 80}, {12, "kick", 110}, {14, "hat", 80}})},
      {"four on the floor with a snare",
       bars_of(124, 4, {{0, "kick", 110}, {2, "hat", 80}, {4, "kick", 110}, {4, "snare", 100}, {6, "hat", 80},
                        {8, "kick", 110}, {10, "hat", 80}, {12, "kick", 110}, {12, "snare", 100}, {14, "hat", 80}})},
      {"breakbeat at 136 BPM",
       bars_of(136, 4, {{0, "kick", 115}, {0, "hat", 70},   {2, "kick", 100}, {2, "hat", 60},  {4, "snare", 112},
                        {4, "hat", 70},  {6, "hat", 60},    {7, "snare", 45}, {8, "hat", 70},  {9, "snare", 50},
                        {10, "kick", 105}, {10, "hat", 60}, {11, "kick", 95}, {12, "snare", 112}, {12, "hat", 70},
                        {14, "hat", 60}, {15, "snare", 48}})},
  };
}

// Per label, over the struck moments that got a hit: how many hits carry
// the label and how many of those are right (precision), and how many
// moments hold the drum and how many of those were named right (recall).
// Notes struck together are one moment, and its hit is right with any of
// their labels. Moments without a hit and hits without a moment are the
// detector's onsets, counted apart.
struct LabelCounts {
  int labelled = 0;
  int labelled_right = 0;
  int struck = 0;
  int struck_right = 0;
};

struct LabelTable {
  std::map<std::string, LabelCounts> labels;
  int moments = 0;
  int moments_right = 0;
  int missed = 0;
  int extra = 0;

  void add(const LabelTable& other) {
    for (const auto& [label, c] : other.labels) {
      labels[label].labelled += c.labelled;
      labels[label].labelled_right += c.labelled_right;
      labels[label].struck += c.struck;
      labels[label].struck_right += c.struck_right;
    }
    moments += other.moments;
    moments_right += other.moments_right;
    missed += other.missed;
    extra += other.extra;
  }
};

// The moments of `notes` (notes within 5 ms are one), each with its drums.
std::vector<std::pair<double, std::set<std::string>>> moments_of(const std::vector<DrumNote>& notes) {
  std::vector<std::pair<double, std::set<std::string>>> moments;
  for (const DrumNote& note : notes) {
    if (moments.empty() || note.t - moments.back().first > 0.005) moments.push_back({note.t, {}});
    moments.back().second.insert(note.label);
  }
  return moments;
}

LabelTable count_labels(const std::vector<DrumNote>& notes, const std::vector<Hit>& hits) {
  LabelTable table;
  std::vector<bool> used(hits.size(), false);
  for (const auto& [t, drums] : moments_of(notes)) {
    const Hit* found = nullptr;
    for (std::size_t j = 0; j < hits.size() && !found; ++j) {
      if (used[j] || std::fabs(hits[j].t - t) > kTolerance) continue;
      used[j] = true;
      found = &hits[j];
    }
    if (!found) {
      ++table.missed;
      continue;
    }
    const bool right = drums.count(found->label) > 0;
    ++table.moments;
    if (right) ++table.moments_right;
    for (const std::string& drum : drums) {
      ++table.labels[drum].struck;
      if (right) ++table.labels[drum].struck_right;
    }
    ++table.labels[found->label].labelled;
    if (right) ++table.labels[found->label].labelled_right;
  }
  for (const bool u : used) table.extra += u ? 0 : 1;
  return table;
}

double share(int part, int whole) { return whole == 0 ? 1.0 : static_cast<double>(part) / whole; }

// Each material of the table on six of the sound font's kits: the
// Standard, Room and Power kits the labels were worked out on, and the
// TR-808, Jazz and Brush kits they were not. On every material the labels
// are mostly right, and over the table each label's precision and recall
// are high.
TEST(DrumHits, LabelsOfARealKitAtAnyLevel) {
  testing::TempFolder dir;
  LabelTable total;
  int material_number = 0;
  for (const auto& [kit, kit_name] : std::vector<std::pair<int, const char*>>{{0, "Standard"}, {8, "Room"}, {16, "Power"}, {25, "TR-808"}, {32, "Jazz"}, {40, "Brush"}}) {
    for (const DrumMaterial& material : drum_table()) {
      const stdfs::path wav =
          testing::render_drums(dir.path(), material.notes, "drums" + std::to_string(material_number++), kit);
      auto audio = read_wav_f32(wav.string());
      ASSERT_TRUE(audio) << audio.error().message;
      const std::vector<Hit> hits = detect_drum_hits(audio->samples, audio->sample_rate, 0.0, 1e9);
      const LabelTable table = count_labels(material.notes, hits);
      total.add(table);
      const double right = share(table.moments_right, table.moments);
      std::printf("%-8s %-32s right %.2f", kit_name, material.name, right);
      for (const char* label : {"kick", "snare", "hat"}) {
        const auto c = table.labels.find(label);
        if (c == table.labels.end()) continue;
        std::printf("  %s P %.2f R %.2f", label, share(c->second.labelled_right, c->second.labelled),
                    share(c->second.struck_right, c->second.struck));
      }
      std::printf("  (onsets missed %d, extra %d)\n", table.missed, table.extra);
      EXPECT_GE(right, 0.85) << kit_name << ", " << material.name;
    }
  }
  std::printf("over the table: %d moments, %d missed, %d extra hits\n", total.moments + total.missed, total.missed,
              total.extra);
  for (const char* label : {"kick", "snare", "hat"}) {
    const LabelCounts& c = total.labels[label];
    std::printf("over the table: %-5s precision %.3f (%d of %d), recall %.3f (%d of %d)\n", label,
                share(c.labelled_right, c.labelled), c.labelled_right, c.labelled, share(c.struck_right, c.struck),
                c.struck_right, c.struck);
    EXPECT_GE(share(c.labelled_right, c.labelled), 0.9) << label;
    EXPECT_GE(share(c.struck_right, c.struck), 0.9) << label;
  }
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
