// Key naming and the Camelot wheel, and the key of simple tone mixtures.

#include "integrations/analysis/key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace sorvani::analysis {
namespace {

// Fixed tables pin down camelot_code and note_name, and then find_key runs on audio synthesised by
// tones(), so no sound files are needed. Keys are a tonic from 0 to 11, counted in semitones up
// from C, plus a minor flag.
TEST(Camelot, WheelPositionsOfKnownKeys) {
  struct Case {
    int tonic;
    bool minor;
    const char* code;
  };
  const Case cases[] = {{0, false, "8B"},  {9, true, "8A"},  {0, true, "5A"},
                        {6, false, "2B"},  {7, false, "9B"}, {4, true, "9A"},
                        {6, true, "11A"},  {11, false, "1B"}, {5, false, "7B"}};
  for (const Case& c : cases)
    EXPECT_EQ(camelot_code(c.tonic, c.minor), c.code) << c.tonic << (c.minor ? " minor" : " major");
}

TEST(Camelot, EveryKeyHasItsOwnPositionAndRelativesShareTheNumber) {
  std::set<std::string> codes;
  for (int tonic = 0; tonic < 12; ++tonic) {
    codes.insert(camelot_code(tonic, false));
    codes.insert(camelot_code(tonic, true));
    const std::string major = camelot_code(tonic, false);
    // The relative minor lies nine semitones above the major tonic, modulo the octave: G is 7, (7
    // + 9) % 12 = 4, E minor, so 9B pairs with 9A.
    const std::string relative_minor = camelot_code((tonic + 9) % 12, true);
    // Dropping only the last character leaves the whole number, whether it has one digit or two.
    EXPECT_EQ(major.substr(0, major.size() - 1),
              relative_minor.substr(0, relative_minor.size() - 1));
  }
  // The set drops duplicates, so 24 entries prove that no two keys share a code.
  EXPECT_EQ(codes.size(), 24u);
}

TEST(NoteNames, SpellingOfThePitchClasses) {
  const char* expected[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the pointers.
  for (int pc = 0; pc < 12; ++pc) EXPECT_STREQ(note_name(pc), expected[pc]);
}

// Each sine has the given amplitude and the sum is not normalised: four tones at 0.2 can peak near
// 0.8.
std::vector<float> tones(const std::vector<double>& hz, std::size_t frames, double rate,
                         float amplitude = 0.2f) {
  std::vector<float> mono(frames, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = 0.0;
    for (const double f : hz) v += std::sin(2.0 * M_PI * f * i / rate);
    mono[i] = static_cast<float>(amplitude * v);
  }
  return mono;
}

TEST(FindKey, SilenceShortAndNearSilentInputGiveCMajorWithoutConfidence) {
  const std::vector<std::vector<float>> inputs = {
      std::vector<float>(44100, 0.0f),
      tones({261.63, 329.63, 392.0}, 8191, 44100),  // one sample short of a frame
      tones({261.63, 329.63, 392.0}, 44100, 44100, 1e-10f),
      {},
  };
  for (const auto& mono : inputs) {
    const Key key = find_key(mono, 44100);
    EXPECT_EQ(key.name, "C major");
    EXPECT_EQ(key.camelot, "8B");
    EXPECT_EQ(key.confidence, 0.0);
  }
}

TEST(FindKey, TriadsNameTheirKey) {
  struct Case {
    std::vector<double> hz;
    const char* name;
    const char* camelot;
  };
  // The first two chords share 261.63 and 329.63 Hz, so only their remaining tones tell C major
  // from A minor.
  const Case cases[] = {
      {{130.81, 261.63, 329.63, 392.0}, "C major", "8B"},
      {{110.0, 220.0, 261.63, 329.63}, "A minor", "8A"},
      {{92.5, 185.0, 277.18, 233.08}, "F# major", "2B"},
  };
  for (const Case& c : cases) {
    const Key key = find_key(tones(c.hz, 3 * 44100, 44100), 44100);
    EXPECT_EQ(key.name, c.name);
    EXPECT_EQ(key.camelot, c.camelot);
    EXPECT_GT(key.confidence, 0.0);
    EXPECT_LE(key.confidence, 2.0);
    // Passes only if the confidence is already rounded to three decimals; 0.1234 would fail
    // against 0.123.
    EXPECT_DOUBLE_EQ(key.confidence, std::round(key.confidence * 1000) / 1000);
  }
}

}  // namespace
}  // namespace sorvani::analysis
