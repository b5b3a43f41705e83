/*
 * Checks the measurement of whole signals, which turns audio into rows of key, value, unit and
 * floor, or into an error with no rows. Most tests write a WAV file into a scratch directory,
 * measure it with measure_audio_file and look rows up by key. Others push blocks into a
 * MeasureState and finish it, and expect the figures of the file with the same samples. Thread
 * counts, block lengths and the order of pieces must not change a result, so those comparisons are
 * exact; tolerances are kept for figures compared with theory or another tool. The last test
 * covers the JSON text of level curves.
 */
#include "integrations/loudness/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <thread>

#include "daw/audio/audio_test_support.h"
#include "daw/audio/wav.h"
#include "support/patterns.h"

namespace sorvani::loudness {

using audio::write_wav_file;

namespace {

using testing::ScratchDir;

// Keeps the order of the rows, so a comparison with a list of keys checks their order as well as
// their presence.
std::vector<std::string> keys_of(const MeasuredFile& m) {
  std::vector<std::string> keys;
  for (const auto& row : m.measurements) keys.push_back(row.channel);
  return keys;
}

// A null result is how the tests see that a figure was left out. The pointer leads into the given
// file's own rows and is valid only while that object lives and is not assigned anew.
const Measurement* find(const MeasuredFile& m, const std::string& key) {
  for (const auto& row : m.measurements) {
    if (row.channel == key) return &row;
  }
  return nullptr;
}

// Interleaved stereo float file from a per-frame function.
template <class Frame>
std::string stereo_file(const ScratchDir& dir, const std::string& name, std::uint32_t rate, std::size_t frames,
                        Frame frame) {
  std::vector<float> samples;
  samples.reserve(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = frame(i);
    // Samples are narrowed to float here. A test that recomputes a figure exactly has to start
    // from the narrowed values, not from the doubles its function returned.
    samples.push_back(static_cast<float>(l));
    samples.push_back(static_cast<float>(r));
  }
  const std::string path = dir.file(name);
  EXPECT_TRUE(write_wav_file(path, rate, samples).ok());
  return path;
}

// The phase comes from the frame number and is not summed up along the way, so a frame's value
// does not depend on where a caller starts. The default rate holds for the tone even when a file's
// header states another one.
double sine(std::size_t i, double hz, double rate = 48000.0) {
  return std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
}

TEST(MeasureAudioFile, RefusesEverythingButWav) {
  ScratchDir dir;
  // None of these files exists, so the refusal must come from the name alone, before anything is
  // opened. The extension is lowered for the message (FLAC gives flac). It counts as empty when
  // there is none, when the name is just a dot and letters, and when its bytes are not valid
  // UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mix.mp3", "mp3 is not decoded by this build; render WAV for measurement"},
      {"mix.FLAC", "flac is not decoded by this build; render WAV for measurement"},
      {"mix", " is not decoded by this build; render WAV for measurement"},
      {".wav", " is not decoded by this build; render WAV for measurement"},
      {"bad.\xff", " is not decoded by this build; render WAV for measurement"},
  };
  for (const auto& [name, error] : cases) {
    const MeasuredFile m = measure_audio_file(dir.file(name));
    ASSERT_TRUE(m.error.has_value()) << name;
    EXPECT_EQ(*m.error, error) << name;
    EXPECT_TRUE(m.measurements.empty());
    EXPECT_EQ(m.frames, 0u);
    EXPECT_EQ(m.sample_rate, 0u);
  }
}

TEST(MeasureAudioFile, ReportsTheReadersFailures) {
  ScratchDir dir;
  const std::string not_wav = dir.file("song.wav");
  // The name passes as WAV but the bytes begin like an MP3's tag, so here it is the reader that
  // refuses the file.
  testing::write_bytes(not_wav, {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
  const std::string empty = dir.file("empty.wav");
  ASSERT_TRUE(write_wav_file(empty, 44100, {}).ok());

  MeasuredFile m = measure_audio_file(not_wav);
  EXPECT_EQ(m.error.value_or(""), "Ill-formed WAVE file: no RIFF tag found");
  // No header was read, so no rate is known. The empty file further down has a good header and
  // reports its rate and channels beside the error.
  EXPECT_EQ(m.sample_rate, 0u);

  m = measure_audio_file(dir.file("missing.wav"));
  EXPECT_EQ(m.error.value_or(""), "No such file or directory (os error 2)");

  m = measure_audio_file(empty);
  EXPECT_EQ(m.error.value_or(""), "render decoded to no samples");
  EXPECT_EQ(m.sample_rate, 44100u);
  EXPECT_EQ(m.channels, 2);
  EXPECT_TRUE(m.measurements.empty());
}

TEST(MeasureAudioFile, ListsEveryKeyInOrderForAFullStereoFile) {
  ScratchDir dir;
  // The capital extension must be accepted too. Four seconds are enough for the three-second
  // windows behind the short-term maximum and the range, so no row is missing for lack of length.
  const std::string path = stereo_file(dir, "MIX.WAV", 48000, 48000 * 4, [](std::size_t i) {
    return std::pair{0.5 * sine(i, 440), 0.3 * sine(i, 440) + 0.1 * sine(i, 3000)};
  });
  const MeasuredFile m = measure_audio_file(path);
  ASSERT_FALSE(m.error.has_value()) << *m.error;
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"level.peak", "level.rms", "level.crest", "level.sounding",
                                                  "spectrum.centroid", "spectrum.low_ratio", "stereo.correlation",
                                                  "loudness.integrated", "loudness.momentary_max",
                                                  "loudness.short_term_max", "loudness.range",
                                                  "loudness.true_peak"}));
  // The lookup below uses at(), which throws for a key that is not listed, so a new measurement
  // needs its unit added here as well as its key above.
  const std::map<std::string, std::string> units = {
      {"level.peak", "dBFS"}, {"level.rms", "dBFS"}, {"level.crest", "dB"}, {"level.sounding", ""},
      {"spectrum.centroid", "Hz"}, {"spectrum.low_ratio", ""}, {"stereo.correlation", ""},
      {"loudness.integrated", "LUFS"}, {"loudness.momentary_max", "LUFS"}, {"loudness.short_term_max", "LUFS"},
      {"loudness.range", "LU"}, {"loudness.true_peak", "dBTP"}};
  for (const auto& row : m.measurements) {
    EXPECT_EQ(row.unit, units.at(row.channel)) << row.channel;
    EXPECT_GT(row.floor, 0.0) << row.channel;
  }
  EXPECT_EQ(m.frames, 192000u);
  EXPECT_DOUBLE_EQ(m.seconds, 4.0);
  EXPECT_EQ(m.sample_rate, 48000u);
  EXPECT_EQ(m.channels, 2);
  // The channels share the 440 Hz tone: 0.5 * 0.3 over 0.5 * sqrt(0.3^2 + 0.1^2) is 0.15 / 0.158,
  // about 0.95.
  EXPECT_NEAR(find(m, "stereo.correlation")->value, 0.95, 0.02);
  // The width of one bin of a 4096-point transform, 11.72 Hz at this rate.
  EXPECT_DOUBLE_EQ(find(m, "spectrum.centroid")->floor, 48000.0 / 4096);
  EXPECT_DOUBLE_EQ(find(m, "spectrum.low_ratio")->floor, 1.0 / 2048);
  // The most that fourfold oversampling can miss. A tone at half the sample rate then has 8 points
  // a cycle, 45 degrees apart, so a crest lies at most 22.5 degrees (pi / 8) from a point, and the
  // loss is 0.69 dB.
  EXPECT_NEAR(find(m, "loudness.true_peak")->floor, -20 * std::log10(std::cos(std::numbers::pi / 8)), 1e-9);
  // One over the square root of the number of frames, about 0.0023 here.
  EXPECT_DOUBLE_EQ(find(m, "stereo.correlation")->floor, 1.0 / std::sqrt(192000.0));
}

TEST(MeasureAudioFile, MeasurementsOnSeveralThreadsAgree) {
  ScratchDir dir;
  const std::string path = stereo_file(dir, "shared.wav", 48000, 48000 * 2, [](std::size_t i) {
    return std::pair{0.5 * sine(i, 440), 0.25 * sine(i, 1500)};
  });
  const MeasuredFile alone = measure_audio_file(path);
  // Sized before the threads start and not resized afterwards, because each thread holds a
  // reference to its own element. The joins come before any result is read.
  std::vector<MeasuredFile> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&result, &path] { result = measure_audio_file(path); });
  for (auto& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_EQ(result.measurements.size(), alone.measurements.size());
    for (std::size_t i = 0; i < alone.measurements.size(); ++i) {
      EXPECT_EQ(result.measurements[i].channel, alone.measurements[i].channel);
      EXPECT_EQ(result.measurements[i].value, alone.measurements[i].value) << alone.measurements[i].channel;
    }
  }
}

// Threads share the channels' loudness out but add up in the same order:
// the figures are exactly those of one thread, for any count.
TEST(MeasureAudioFile, AnyThreadCountGivesTheSameFigures) {
  ScratchDir dir;
  // The extra 777 frames leave the last block short, and the half-hertz swell makes the loudness
  // move, so uneven work is shared out.
  const std::string stereo = stereo_file(dir, "stereo.wav", 48000, 48000 * 5 + 777, [](std::size_t i) {
    return std::pair{0.5 * sine(i, 440) * sine(i, 0.5), 0.25 * sine(i, 1500)};
  });
  const std::string six = dir.file("six.wav");
  // Six channels of 24-bit integers at another rate take the sharing beyond a pair of channels and
  // beyond float samples.
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "6", "-b", "24", six, "synth", "4", "pinknoise", "sine",
                            "200", "sine", "300", "brownnoise", "sine", "500", "sine", "600"}));
  for (const std::string& path : {stereo, six}) {
    const MeasuredFile one = measure_audio_file(path);
    ASSERT_FALSE(one.error.has_value()) << *one.error;
    // Eight threads are more than either file has channels, so there must be no need for a channel
    // per thread.
    for (unsigned threads : {2u, 3u, 8u}) {
      const MeasuredFile many = measure_audio_file(path, {.threads = threads, .on_block = {}});
      ASSERT_FALSE(many.error.has_value()) << *many.error;
      ASSERT_EQ(many.measurements.size(), one.measurements.size()) << threads;
      for (std::size_t i = 0; i < one.measurements.size(); ++i) {
        EXPECT_EQ(many.measurements[i].value, one.measurements[i].value)
            << path << ", " << threads << " threads: " << one.measurements[i].channel;
        EXPECT_EQ(many.measurements[i].floor, one.measurements[i].floor) << one.measurements[i].channel;
      }
      EXPECT_EQ(many.frames, one.frames);
    }
  }
}

// A long file, six blocks of 2^18 frames, split between threads in
// several ranges: every figure has the bits of one thread's pass on any
// thread count, with the loudest moment anywhere (where ranges meet too)
// in either channel, and sound in every measure.
TEST(MeasureAudioFile, ALongFileGivesTheSameBitsOnAnyThreadCount) {
  ScratchDir dir;
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  constexpr std::size_t kUnit = 4096;
  // Where two, six or seven true-peak ranges meet (on 4, 8 and 9 threads);
  // on two threads, where the weighing's share of the true peak (the first
  // 5 units of 4096 frames in every 16) gives way to the rest's, and where
  // the rest's gives way to the next run's (at 2 and 3 pieces); and
  // elsewhere. Each channel's true peak counts: the loudest moment is in
  // the left channel or the right.
  struct Burst {
    std::size_t at;
    bool left;
  };
  // The first burst is half way, at frame 786432. The third divides first: 1572864 / 7 is 224694,
  // times 3 is 674082. Unit 16 * 9 + 5 = 149 starts at frame 610304 and is tried in both channels.
  // The burst two frames before the end is cut off by the end of the file.
  const Burst bursts[] = {{3 * kPiece, true},
                          {2 * kPiece, false},
                          {6 * kPiece / 7 * 3, true},
                          {(16 * 9 + 5) * kUnit, true},
                          {(16 * 9 + 5) * kUnit, false},
                          {6 * kPiece - 2, false},
                          {777777, true}};
  for (const auto& [join, left] : bursts) {
    const std::string path = stereo_file(dir, "long.wav", 48000, 6 * kPiece, [&](std::size_t i) {
      // Runs from 5 frames before the join to 2 after it. The 5 is added to i and not taken from
      // join, as the numbers are unsigned and a subtraction could wrap round.
      const bool burst = i + 5 >= join && i < join + 3;
      const double x = burst ? (i % 2 == 0 ? 0.95 : -0.95) : 0.3 * sine(i, 110) * sine(i, 0.25) + 0.05 * sine(i, 7000);
      // Within the burst this channel stays under 0.7 * 0.95 + 0.1 = 0.765, and outside it the
      // first one stays under 0.35. The loudest moment is thus in the burst and in the chosen
      // channel, and a thread that skipped it would change the true peak.
      const double other = 0.7 * x + 0.1 * sine(i, 2000);
      return left ? std::pair{x, other} : std::pair{other, x};
    });
    const MeasuredFile one = measure_audio_file(path);
    ASSERT_FALSE(one.error.has_value()) << *one.error;
    for (unsigned threads : {2u, 3u, 4u, 8u, 9u}) {
      const MeasuredFile many = measure_audio_file(path, {.threads = threads, .on_block = {}});
      ASSERT_FALSE(many.error.has_value()) << *many.error;
      ASSERT_EQ(many.measurements.size(), one.measurements.size());
      for (std::size_t i = 0; i < one.measurements.size(); ++i) {
        // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(many.measurements[i].value),
                  std::bit_cast<std::uint64_t>(one.measurements[i].value))
            << "burst at " << join << (left ? " left, " : " right, ") << threads
            << " threads: " << one.measurements[i].channel;
        EXPECT_EQ(many.measurements[i].floor, one.measurements[i].floor) << one.measurements[i].channel;
      }
      EXPECT_EQ(many.notes, one.notes);
      EXPECT_EQ(many.frames, one.frames);
    }
  }
}

// The loudest interpolated value lies where blocks meet: the true peak of
// a block's first frames reaches back into the one before, whichever
// thread works on which part of a block; or past the file's last sample,
// where the silence after it is interpolated.
TEST(MeasureAudioFile, TruePeaksAcrossBlockJoinsAgreeOnAnyThreadCount) {
  ScratchDir dir;
  for (const std::size_t join :
       {std::size_t{4096}, std::size_t{65536}, std::size_t{2 * 65536}, std::size_t{3 * 65536 - 4}}) {
    // The burst begins 1, 11 or 30 frames before the join and ends 4 after it, so the
    // interpolation reaches back over the join by different lengths. For the last join, 196604,
    // those 4 frames are the last in the file.
    for (const std::size_t before : {std::size_t{1}, std::size_t{11}, std::size_t{30}}) {
      const std::string path = stereo_file(dir, "join.wav", 48000, 3 * 65536, [&](std::size_t i) {
        // Alternating full-scale samples ring far above full scale between them.
        const bool burst = i + before >= join && i < join + 4;
        // The rest of the file is so quiet, at 0.01, that the peak can only come from the burst.
        const double x = burst ? (i % 2 == 0 ? 0.9 : -0.9) : 0.01 * sine(i, 300);
        return std::pair{x, 0.5 * x};
      });
      const MeasuredFile one = measure_audio_file(path);
      ASSERT_FALSE(one.error.has_value());
      const Measurement* peak = find(one, "loudness.true_peak");
      ASSERT_NE(peak, nullptr);
      // The samples themselves peak at 0.9, or -0.9 dBFS, so a reading above 0 shows that it was
      // found between them.
      EXPECT_GT(peak->value, 0.0) << "an over between the samples";
      for (unsigned threads : {2u, 3u, 5u}) {
        const MeasuredFile many = measure_audio_file(path, {.threads = threads, .on_block = {}});
        ASSERT_FALSE(many.error.has_value());
        EXPECT_EQ(find(many, "loudness.true_peak")->value, peak->value)
            << join << " - " << before << ", " << threads << " threads";
        EXPECT_EQ(find(many, "loudness.integrated")->value, find(one, "loudness.integrated")->value);
      }
    }
  }
}

TEST(MeasureAudioFile, DigitalSilenceReadsTheLevelFloorOnly) {
  ScratchDir dir;
  const std::string path = dir.file("silence.wav");
  // -D turns off dither, which could otherwise put noise into the 16-bit zeros. The trim gives the
  // endless null input a length of two seconds.
  ASSERT_TRUE(testing::sox({"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "trim", "0", "2"}));
  const MeasuredFile m = measure_audio_file(path);
  ASSERT_FALSE(m.error.has_value()) << *m.error;
  // Crest, spectrum, correlation and loudness have no value for silence, so their rows are left
  // out rather than filled with a made-up number.
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"level.peak", "level.rms", "level.sounding"}));
  EXPECT_EQ(m.measurements[0].value, -144.0);
  // With no signal the level's floor is a factor of two, 6.02 dB.
  EXPECT_NEAR(m.measurements[0].floor, 20 * std::log10(2.0), 1e-12);
  EXPECT_EQ(m.measurements[1].value, -144.0);
  // For a silent file the share of sounding frames reads 1, not 0.
  EXPECT_EQ(m.measurements[2].value, 1.0);
}

TEST(MeasureAudioFile, ShortAndNarrowFilesLeaveOutWhatTheyCannotShow) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::size_t frames;
    bool mono;
    std::vector<std::string> absent;
    std::vector<std::string> present;
  };
  // 4000 frames are less than the one chunk of 4096 that a spectrum needs. 0.3 s is 14400 frames,
  // which is enough for that but short of the 400 ms of a momentary window, and 2 s is short of
  // the 3 s of a short-term one. The present lists make sure that a case loses no more than its
  // length explains.
  const std::vector<Case> cases = {
      {"under 4096 frames", 4000, false, {"spectrum.centroid", "spectrum.low_ratio", "loudness.integrated"},
       {"stereo.correlation", "loudness.true_peak"}},
      {"under 400 ms", 48000 * 3 / 10, false, {"loudness.integrated", "loudness.momentary_max"},
       {"spectrum.centroid"}},
      {"under 3 s", 48000 * 2, false, {"loudness.short_term_max", "loudness.range"},
       {"loudness.integrated", "loudness.momentary_max"}},
      {"mono", 48000 * 4, true, {"stereo.correlation"}, {"loudness.range"}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("case.wav");
    if (c.mono) {
      // The helper for float files writes two channels, so the mono file comes from sox, which
      // takes its length in seconds.
      ASSERT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "1", "-b", "16", path, "synth",
                                std::to_string(c.frames / 48000.0), "sine", "440", "gain", "-6"}));
    } else {
      stereo_file(dir, "case.wav", 48000, c.frames, [](std::size_t i) {
        return std::pair{0.5 * sine(i, 440), 0.5 * sine(i, 660)};
      });
    }
    const MeasuredFile m = measure_audio_file(path);
    ASSERT_FALSE(m.error.has_value()) << c.name;
    for (const auto& key : c.absent) EXPECT_EQ(find(m, key), nullptr) << c.name << ": " << key;
    for (const auto& key : c.present) EXPECT_NE(find(m, key), nullptr) << c.name << ": " << key;
  }
}

TEST(MeasureAudioFile, StereoFiguresUseTheMonoMean) {
  ScratchDir dir;
  struct Case {
    const char* name;
    double left, right;  // gains of one 1 kHz tone
    std::optional<double> correlation;
    double peak_db;
  };
  // The level is that of (left + right) / 2: 0.5 and 0.5 give 0.5 or -6.02 dB, 0.5 and 0 give 0.25
  // or -12.04 dB, and opposite channels cancel to the floor of -144. A silent channel does not
  // vary, so its correlation would be a division by zero and the row is absent.
  const std::vector<Case> cases = {
      {"identical channels", 0.5, 0.5, 1.0, -6.0206},
      {"one silent channel", 0.5, 0.0, std::nullopt, -12.0412},
      {"opposite channels", 0.5, -0.5, -1.0, -144.0},
  };
  for (const auto& c : cases) {
    const std::string path = stereo_file(dir, "s.wav", 48000, 48000, [&](std::size_t i) {
      // At 48 frames a cycle a sample falls exactly on each crest (frame 12 is the first), so the
      // sample peak equals the gain.
      const double x = sine(i, 1000);
      return std::pair{c.left * x, c.right * x};
    });
    const MeasuredFile m = measure_audio_file(path);
    ASSERT_FALSE(m.error.has_value()) << c.name;
    const Measurement* correlation = find(m, "stereo.correlation");
    // Presence must match first: the row is missing exactly where the case expects no correlation.
    ASSERT_EQ(correlation != nullptr, c.correlation.has_value()) << c.name;
    if (correlation) {
      EXPECT_NEAR(correlation->value, *c.correlation, 1e-9) << c.name;
    }
    EXPECT_NEAR(find(m, "level.peak")->value, c.peak_db, 0.01) << c.name;
    // The true peak reads every channel, whatever the mono mean says.
    EXPECT_NEAR(find(m, "loudness.true_peak")->value, -6.02, 0.1) << c.name;
  }
}

TEST(MeasureAudioFile, SoundingGateAndSpectrum) {
  ScratchDir dir;
  // One second of 100 Hz tone, then one second of silence.
  const std::string path = stereo_file(dir, "half.wav", 48000, 96000, [](std::size_t i) {
    const double x = i < 48000 ? 0.5 * sine(i, 100) : 0.0;
    return std::pair{x, x};
  });
  const MeasuredFile m = measure_audio_file(path);
  ASSERT_FALSE(m.error.has_value());
  // Samples at the tone's zero crossings fall under the gate.
  EXPECT_NEAR(find(m, "level.sounding")->value, 0.5, 0.005);
  // One frame out of the 96000, the smallest step the share can take.
  EXPECT_DOUBLE_EQ(find(m, "level.sounding")->floor, 1.0 / 96000);
  // The rms counts only the sounding frames: a 0.5 sine.
  EXPECT_NEAR(find(m, "level.rms")->value, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.03);
  // The peak of a sine is sqrt(2) times its rms, or 3.01 dB. The silent second half would add
  // another 3 dB if it were counted in the rms.
  EXPECT_NEAR(find(m, "level.crest")->value, 3.01, 0.03);
  EXPECT_NEAR(find(m, "spectrum.low_ratio")->value, 1.0, 0.02);

  // The counterpart to the 100 Hz tone: 3 kHz must fall almost wholly outside the low band. The 60
  // Hz allowed for the centroid is about five bins of 11.7 Hz.
  const std::string bright = stereo_file(dir, "bright.wav", 48000, 48000, [](std::size_t i) {
    return std::pair{0.5 * sine(i, 3000), 0.5 * sine(i, 3000)};
  });
  const MeasuredFile b = measure_audio_file(bright);
  EXPECT_NEAR(find(b, "spectrum.centroid")->value, 3000.0, 60.0);
  EXPECT_LT(find(b, "spectrum.low_ratio")->value, 0.01);
}

TEST(MeasureAudioFile, LevelFloorFollowsTheSampleFormat) {
  ScratchDir dir;
  const std::string int16 = dir.file("full16.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", int16, "synth", "1", "square", "100"}));
  MeasuredFile m = measure_audio_file(int16);
  ASSERT_FALSE(m.error.has_value());
  // One 16-bit step on top of a full-scale peak: 20 * log10(1 + 1 / 32768) is 0.000265 dB.
  EXPECT_NEAR(find(m, "level.peak")->floor, 0.000265, 0.000001);

  const std::string quiet = stereo_file(dir, "float.wav", 48000, 48000, [](std::size_t i) {
    return std::pair{0.9 * sine(i, 100), 0.9 * sine(i, 100)};
  });
  m = measure_audio_file(quiet);
  // Float samples have no fixed step to derive a floor from, so a small constant in dB takes its
  // place.
  EXPECT_DOUBLE_EQ(find(m, "level.peak")->floor, 1e-4);
}

// Integer samples reach the measurements with every bit (32-bit ones hold
// more than a float does): a file sox writes from chosen values measures
// exactly as those values pushed in 64-bit floats, on one thread or two.
TEST(MeasureAudioFile, IntegerFilesMeasureWithEveryBitOfTheirSamples) {
  ScratchDir dir;
  // 96077 frames are not a multiple of the 4096 pushed at a time, so the last push is shorter.
  constexpr std::size_t kFrames = 48000 * 2 + 77;
  for (const int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<double> planes[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
    std::vector<unsigned char> raw;
    raw.reserve(kFrames * 2 * static_cast<std::size_t>(bits / 8));
    for (std::size_t i = 0; i < kFrames; ++i) {
      for (int c = 0; c < 2; ++c) {
        // Scaling by one less than the full range keeps the rounded value within what the signed
        // format can hold. The channels get slightly different tones, 997 and 1000 Hz, so a mix-up
        // between them would show.
        const auto stored = static_cast<std::int64_t>(
            std::llround(0.9 * sine(i, 997.0 + 3.0 * c) * (scale - 1.0)));
        // Dividing by a power of two is exact and a double holds any 32-bit integer, so these are
        // the stored values themselves, with no rounding.
        planes[c][i] = static_cast<double>(stored) / scale;
        // Lowest byte first, left before right in each frame. For 24 bits the shifts are 0, 8 and
        // 16.
        for (int b = 0; b < bits / 8; ++b) raw.push_back(static_cast<unsigned char>(stored >> (8 * b)));
      }
    }
    const std::string raw_path = dir.file("chosen.raw");
    const std::string path = dir.file("chosen.wav");
    testing::write_bytes(raw_path, raw);
    // The bit depth stays the same from raw to WAV, so sox has only a header to add and the
    // samples keep their values.
    ASSERT_TRUE(testing::sox({"-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", std::to_string(bits),
                              "-c", "2", raw_path, path}));

    // The last argument is the step of the sample format. A file's format gives it to the
    // measurement, but pushed doubles carry no such trace, and without it the floors compared
    // below would differ.
    MeasureState state = new_measure_state(48000, 2, kFrames, 1.0 / scale);
    for (std::size_t at = 0; at < kFrames; at += 4096) {
      const double* channels[] = {planes[0].data() + at, planes[1].data() + at};
      push_measure_block(state, channels, std::min<std::size_t>(4096, kFrames - at));
    }
    const MeasuredFile pushed = finish_measure(state);
    ASSERT_FALSE(pushed.error.has_value());
    for (const unsigned threads : {1u, 2u}) {
      const MeasuredFile file = measure_audio_file(path, MeasureOptions{threads, nullptr});
      ASSERT_FALSE(file.error.has_value()) << *file.error;
      ASSERT_EQ(keys_of(file), keys_of(pushed));
      for (std::size_t i = 0; i < file.measurements.size(); ++i) {
        EXPECT_EQ(file.measurements[i].value, pushed.measurements[i].value)
            << threads << " threads: " << file.measurements[i].channel;
        EXPECT_EQ(file.measurements[i].floor, pushed.measurements[i].floor)
            << threads << " threads: " << file.measurements[i].channel;
      }
    }
  }
}

TEST(MeasureAudioFile, LyingHeadersGiveWhatTheDataHolds) {
  ScratchDir dir;
  const auto tone = [](std::size_t i) { return std::pair{0.5 * sine(i, 1000), 0.5 * sine(i, 1000)}; };
  // The samples are an ordinary second of tone; only the rate in the header is 0.
  const std::string no_rate = stereo_file(dir, "no-rate.wav", 0, 48000, tone);
  MeasuredFile m = measure_audio_file(no_rate);
  ASSERT_FALSE(m.error.has_value()) << *m.error;
  EXPECT_EQ(m.frames, 48000u);
  EXPECT_EQ(m.seconds, 48000.0);  // a rate of 0 counts as 1
  // Spectrum and loudness have no meaning without a real rate, so their rows are absent. The rows
  // that remain must still be finite and have a floor above zero.
  EXPECT_EQ(find(m, "spectrum.centroid"), nullptr);
  EXPECT_EQ(find(m, "spectrum.low_ratio"), nullptr);
  EXPECT_EQ(find(m, "loudness.integrated"), nullptr);
  for (const auto& row : m.measurements) {
    EXPECT_TRUE(std::isfinite(row.value)) << row.channel;
    EXPECT_GT(row.floor, 0.0) << row.channel;
  }

  const std::string long_claim = stereo_file(dir, "claims-more.wav", 48000, 48000, tone);
  std::vector<unsigned char> bytes = testing::read_bytes(long_claim);
  // The data chunk's size, wherever the writer's header puts it, made to
  // claim far more than the file holds.
  const std::string data_tag = "data";
  // The search starts at byte 12, past the RIFF tag, its size and the WAVE tag, where the chunks
  // begin.
  const auto data = std::search(bytes.begin() + 12, bytes.end(), data_tag.begin(), data_tag.end());
  ASSERT_NE(data, bytes.end());
  // The size field follows the four letters of the tag.
  const auto size_at = static_cast<std::size_t>(data - bytes.begin()) + 4;
  // Sizes are stored lowest byte first, so F0 F0 F0 7F claims 0x7FF0F0F0 bytes, over 2 GB, for a
  // file with one second of sound.
  for (int i = 0; i < 4; ++i) bytes[size_at + i] = i == 3 ? 0x7F : 0xF0;
  testing::write_bytes(long_claim, bytes);
  m = measure_audio_file(long_claim);
  ASSERT_FALSE(m.error.has_value()) << *m.error;
  // The frames are counted from what was read and not from the claim, and running out of data
  // early is no error.
  EXPECT_EQ(m.frames, 48000u);
  EXPECT_NE(find(m, "spectrum.centroid"), nullptr);
}

// A long file's spectrum takes every stride-th chunk of 4096 frames, at most
// 256 of them: with 2^20 frames every chunk counts, a chunk more makes the
// stride 2. Even chunks hold a 1 kHz tone and odd ones 8 kHz, so the
// centroid shows which were heard.
TEST(MeasureAudioFile, LongFilesSpreadTheirSpectrumChunksEvenly) {
  ScratchDir dir;
  struct Case {
    std::size_t frames;
    double centroid;
  };
  // 2^20 frames are 256 chunks, all of them heard, and the centroid is the middle of the two
  // tones, (1000 + 8000) / 2 = 4500. With 257 chunks the stride of 2 takes numbers 0, 2, 4 and so
  // on, which hold only the 1 kHz tone.
  for (const Case& c : {Case{std::size_t{1} << 20, 4500.0}, Case{(std::size_t{1} << 20) + 4096, 1000.0}}) {
    const std::string path = stereo_file(dir, "long.wav", 48000, c.frames, [](std::size_t i) {
      // Shifting by 12 divides by 4096, which gives the number of the chunk that the frame lies
      // in.
      const double hz = (i >> 12) % 2 == 0 ? 1000.0 : 8000.0;
      return std::pair{0.5 * sine(i, hz), 0.5 * sine(i, hz)};
    });
    const MeasuredFile m = measure_audio_file(path);
    ASSERT_FALSE(m.error.has_value()) << *m.error;
    EXPECT_NEAR(find(m, "spectrum.centroid")->value, c.centroid, 200.0) << c.frames << " frames";
  }
}

// A sample that is not a number (NaN, an infinity) fails the measurement,
// whatever the thread count: measured as silence, a file that went
// infinite read as the floor (-144 dBFS), and one that went infinite half
// way read as the half before.
TEST(MeasureAudioFile, NonFiniteSamplesFailTheMeasurement) {
  ScratchDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto tone = [](std::size_t i) { return std::pair{0.5 * sine(i, 440), 0.3 * sine(i, 660)}; };
  const std::size_t frames = 48000 * 4;
  std::vector<float> good;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = tone(i);
    good.push_back(static_cast<float>(l));
    good.push_back(static_cast<float>(r));
  }
  std::vector<float> few = good;
  // The indices count interleaved samples: 2 * 48000 + 1 is the right channel of frame 48000, the
  // other two are the left channel of frames 96000 and 96001. An infinity of either sign and a NaN
  // count alike.
  for (const auto& [sample, value] : {std::pair{2 * 48000 + 1, inf}, {2 * 96000, nan}, {2 * 96001, -inf}}) {
    few[sample] = value;
  }
  std::vector<float> half = good;
  // From frame 96000 to the end both channels are infinite: 2 * 96000 = 192000 samples. The
  // message counts samples but gives the first one's place as a frame.
  std::fill(half.begin() + 2 * 96000, half.end(), inf);
  const std::vector<float> all(2 * frames, inf);
  struct Case {
    const char* name;
    const std::vector<float>* samples;
    const char* error;
  };
  const Case cases[] = {
      {"three", &few,
       "3 samples are not numbers (NaN or infinite), the first at frame 48000 (1.000 s); the file is not measured"},
      {"half", &half,
       "192000 samples are not numbers (NaN or infinite), the first at frame 96000 (2.000 s); the file is not "
       "measured"},
      {"all", &all,
       "384000 samples are not numbers (NaN or infinite), the first at frame 0 (0.000 s); the file is not measured"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".wav");
    ASSERT_TRUE(write_wav_file(path, 48000, *c.samples).ok());
    for (unsigned threads : {1u, 2u, 3u, 4u, 9u}) {
      const MeasuredFile m = measure_audio_file(path, {.threads = threads, .on_block = {}});
      ASSERT_TRUE(m.error.has_value()) << c.name << ", " << threads << " threads";
      // The text is the same on any thread count, so the counts of all threads must be added up
      // and the earliest frame among them reported, not that of whichever thread finished first.
      EXPECT_EQ(*m.error, c.error) << threads << " threads";
      EXPECT_TRUE(m.measurements.empty()) << c.name << ": no figure, least of all the floor";
    }
  }
  // The same tone without the bad values must pass with no error and no note, which shows that the
  // failures above come from those values alone.
  const MeasuredFile clean = measure_audio_file([&] {
    const std::string path = dir.file("good.wav");
    EXPECT_TRUE(write_wav_file(path, 48000, good).ok());
    return path;
  }());
  EXPECT_FALSE(clean.error.has_value());
  EXPECT_TRUE(clean.notes.empty());
}

// The sounding gate sits 80 dB under the peak of the whole file, so which
// frames count is known only at the end; frames met before the peak must
// still be judged against it, whether the peak comes early, late after a
// long fade in, from a quiet track, or far above full scale.
struct GateCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything. It gets the
  // file's length as well, because the fades and the burst are placed relative to the end.
  double (*level)(std::size_t frame, std::size_t frames);  // the tone's amplitude
};

// The fade in climbs from 1e-5 to 1, so its early frames pass any gate set by the peak so far but
// not the final one. The quiet track's gate follows its own low peak. The burst's amplitude of 100
// puts the gate near 0.01, above everything before it, which stays within 0.002.
const GateCase kGateCases[] = {
    {"steady mix", [](std::size_t, std::size_t) { return 0.5; }},
    {"fade in over 100 dB",
     [](std::size_t i, std::size_t n) { return std::pow(10.0, -5.0 + 5.0 * static_cast<double>(i) / n); }},
    {"quiet track", [](std::size_t i, std::size_t) { return 0.003 * (1.0 + 0.5 * sine(i, 0.7)); }},
    {"fade out to silence",
     [](std::size_t i, std::size_t n) { return std::pow(10.0, -6.0 * static_cast<double>(i) / n); }},
    {"late burst 40 dB over full scale",
     [](std::size_t i, std::size_t n) { return i + 2000 > n ? 100.0 : 1e-3 * (1.0 + sine(i, 0.5)); }},
};

std::vector<float> gate_case_samples(const GateCase& c, std::size_t frames) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const double a = c.level(i, frames);
    // Different tones in the two channels make the mono mean differ from both, so a gate judged on
    // one channel would count other frames.
    samples.push_back(static_cast<float>(a * sine(i, 220)));
    samples.push_back(static_cast<float>(a * sine(i, 331)));
  }
  return samples;
}

TEST(MeasureAudioFile, SoundingGateJudgesEveryFrameByTheWholeFilesPeak) {
  ScratchDir dir;
  constexpr std::size_t kFrames = 48000 * 3 + 123;
  for (const GateCase& c : kGateCases) {
    const std::vector<float> samples = gate_case_samples(c, kFrames);
    const std::string path = dir.file("gate.wav");
    ASSERT_TRUE(write_wav_file(path, 48000, samples).ok());
    // The gate counted directly from the samples.
    double peak = 0.0;
    // Starting from 0.0 makes the sum a double before the halving. Adding two floats first could
    // round, and the exact count below would no longer be sure to match.
    for (std::size_t i = 0; i < kFrames; ++i)
      peak = std::max(peak, std::fabs((0.0 + samples[2 * i] + samples[2 * i + 1]) / 2.0));
    // 80 dB is a factor of 1e-4 in amplitude. The gate never goes below 1e-7, so a very quiet file
    // does not count every trace as sounding.
    const double gate = std::max(peak * 1e-4, 1e-7);
    std::uint64_t sounding = 0;
    double sum = 0.0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double m = (0.0 + samples[2 * i] + samples[2 * i + 1]) / 2.0;
      // A frame exactly at the gate does not count.
      if (std::fabs(m) > gate) {
        ++sounding;
        sum += m * m;
      }
    }
    ASSERT_GT(sounding, 0u) << c.name;
    // Even the steady mix has frames to leave out, such as frame 0, where both tones are zero.
    // Were every frame counted, the comparison could not tell one gate from another.
    ASSERT_LT(sounding, kFrames) << c.name << ": the gate leaves some frames out";
    const MeasuredFile m = measure_audio_file(path);
    ASSERT_FALSE(m.error.has_value()) << c.name;
    // The share is a ratio of two whole numbers and must match exactly. The rms below is given a
    // tolerance, since a sum made in another order may round differently.
    EXPECT_EQ(find(m, "level.sounding")->value, static_cast<double>(sounding) / kFrames) << c.name;
    EXPECT_NEAR(find(m, "level.rms")->value, 20 * std::log10(std::sqrt(sum / sounding)), 1e-9) << c.name;
  }
}

// Blocks pushed by a caller that holds them measure exactly as the file
// that holds the same samples, whatever the blocks' lengths, pushed whole
// or in pieces (taken here last piece first, as threads may take them).
TEST(MeasureAudioFile, PushedBlocksMeasureAsTheSameFile) {
  ScratchDir dir;
  constexpr std::size_t kFrames = 48000 * 3 + 123;
  for (const GateCase& c : kGateCases) {
    if (c.level(kFrames - 1, kFrames) > 4.0) continue;  // a file settles that one by reading again
    std::vector<float> samples = gate_case_samples(c, kFrames);
    // A sample that is not a number fails both alike.
    const bool with_nan = std::string_view(c.name) == "steady mix";
    // The left sample of frame 1000. Both ways of pushing and the file must then report the same
    // error text.
    if (with_nan) samples[2 * 1000] = std::numeric_limits<float>::quiet_NaN();
    const std::string path = dir.file("same.wav");
    ASSERT_TRUE(write_wav_file(path, 48000, samples).ok());
    const MeasuredFile file = measure_audio_file(path);
    ASSERT_EQ(file.error.has_value(), with_nan) << c.name;

    // No sample step is given here, unlike for the integer files. The floors compared at the end
    // must therefore come out as those of a float file.
    MeasureState state = new_measure_state(48000, 2, kFrames);
    MeasureState in_pieces = new_measure_state(48000, 2, kFrames);
    MeasureScratch scratch;
    std::vector<double> left, right;
    // Lengths run 1, 4, 13, 40, 121 and so on, and the remainder keeps them between 1 and 20011,
    // so a block is never empty. The position moves on by the old length before the next one is
    // worked out; the other way round, frames would be skipped.
    for (std::size_t at = 0, block = 1; at < kFrames; at += block, block = block * 3 % 20011 + 1) {
      const std::size_t n = std::min(block, kFrames - at);
      left.resize(n);
      right.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Taken from the same floats that were written to the file, so the doubles hold exactly
        // what a reader gets from it.
        left[i] = samples[2 * (at + i)];
        right[i] = samples[2 * (at + i) + 1];
      }
      const double* channels[] = {left.data(), right.data()};
      push_measure_block(state, channels, n);
      // Counts down from the last piece to piece 0. Each piece is given the whole block and does
      // its own share of the work, so all of them must have run on a block before it is closed.
      for (std::size_t piece = measure_piece_count(in_pieces); piece-- > 0;) {
        push_measure_piece(in_pieces, piece, channels, n, scratch);
      }
      // Called once per block, after its last piece and before any piece of the next block.
      close_measure_block(in_pieces, n);
    }
    const MeasuredFile pushed = finish_measure(state);
    const MeasuredFile pieced = finish_measure(in_pieces);
    EXPECT_EQ(pushed.error, file.error) << c.name;
    EXPECT_EQ(pieced.error, file.error) << c.name;
    // Rows are compared by position below, so the keys must match first.
    ASSERT_EQ(keys_of(pieced), keys_of(pushed)) << c.name;
    for (std::size_t i = 0; i < pushed.measurements.size(); ++i) {
      EXPECT_EQ(pieced.measurements[i].value, pushed.measurements[i].value) << c.name << ": " << pushed.measurements[i].channel;
    }
    // The measurement failed on both sides, so there are no rows or lengths left to compare.
    if (with_nan) continue;
    EXPECT_EQ(pushed.frames, file.frames);
    EXPECT_EQ(pushed.sample_rate, 48000u);
    EXPECT_EQ(pushed.channels, 2);
    EXPECT_EQ(pushed.notes, file.notes) << c.name;
    ASSERT_EQ(keys_of(pushed), keys_of(file)) << c.name;
    for (std::size_t i = 0; i < file.measurements.size(); ++i) {
      EXPECT_EQ(pushed.measurements[i].value, file.measurements[i].value) << c.name << ": " << file.measurements[i].channel;
      EXPECT_EQ(pushed.measurements[i].floor, file.measurements[i].floor) << c.name << ": " << file.measurements[i].channel;
    }
  }
  // A state that was never given a block ends like an empty file: the same error and no rows, but
  // with the rate it was made for.
  MeasureState nothing = new_measure_state(44100, 2, 0);
  const MeasuredFile empty = finish_measure(nothing);
  EXPECT_EQ(empty.error.value_or(""), "render decoded to no samples");
  EXPECT_EQ(empty.sample_rate, 44100u);
  EXPECT_TRUE(empty.measurements.empty());
}

// Integrated loudness, true peak and loudness range agree with ffmpeg's
// ebur128 filter on a noisy, moving mix. ffmpeg prints one decimal, so its figures carry
// another 0.05 of rounding.
TEST(MeasureAudioFile, AgreesWithFfmpegOnANoisyMix) {
  ScratchDir dir;
  const std::string path = dir.file("mix.wav");
  // Pink noise goes to one channel and brown noise to the other, then a sweep from 300 to 3000 Hz
  // is mixed into both. The tremolo keeps the loudness moving.
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "20", "pinknoise",
                            "brownnoise", "synth", "20", "sine", "mix", "300-3000", "tremolo", "2", "70", "gain",
                            "-12"}));
  const std::string log = dir.file("ebur128.txt");
  ASSERT_EQ(testing::run_program({"ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-i", path, "-af",
                                  "ebur128=peak=true", "-f", "null", "-"},
                                 log),
            0);
  const std::string all = testing::read_text(log);
  // The lines ffmpeg prints along the way carry the same labels, so the figures are searched for
  // only after the last summary heading.
  const std::size_t summary = all.rfind("Summary:");
  ASSERT_NE(summary, std::string::npos) << all;
  const std::string text = all.substr(summary);
  // The label, any spaces, then the number as the first group, which is read back below.
  const auto integrated = testing::search_match(text, R"(I:\s+(-?[0-9.]+) LUFS)");
  const auto peak = testing::search_match(text, R"(Peak:\s+(-?[0-9.]+) dBFS)");
  const auto range = testing::search_match(text, R"(LRA:\s+(-?[0-9.]+) LU)");
  ASSERT_TRUE(integrated) << text;
  ASSERT_TRUE(peak) << text;
  ASSERT_TRUE(range) << text;

  const MeasuredFile m = measure_audio_file(path);
  ASSERT_FALSE(m.error.has_value());
  // 0.05 of the tolerance is ffmpeg's rounding to one decimal and 0.1 is for real difference. True
  // peak and range get more room, as they depend on each tool's own interpolation and choice of
  // windows.
  EXPECT_NEAR(find(m, "loudness.integrated")->value, std::stod((*integrated)[1]), 0.15);
  EXPECT_NEAR(find(m, "loudness.true_peak")->value, std::stod((*peak)[1]), 0.35);
  EXPECT_NEAR(find(m, "loudness.range")->value, std::stod((*range)[1]), 1.0);
}

TEST(LevelCurvesJson, WritesCompactJsonInKeyOrder) {
  LevelCurves curves;
  // These sit on both sides of where the notation changes: 1e15 is written out and 1e16 is not,
  // 0.000015 is written out and 1.5e-6 is not. Whole numbers that are written out keep a .0.
  curves.t = {0.0, 0.1, 1e16, 1.5e-6, 0.000015, 1e15, 2.5e20, -3.25};
  // JSON has no NaN or infinity, so both become null and the list keeps its length.
  curves.rms_db = {std::nan(""), -INFINITY, -20.5};
  // Quotes and line breaks in a name must be escaped, or the text would not parse.
  curves.dominant = {"kick", "say \"hi\"\n"};
  // Buses are written as pairs of name and values in a list, not as an object, which keeps their
  // order: drums stays ahead of bass. A bus without values gives an empty list.
  curves.buses = {{"drums", {1.0, std::nan("")}}, {"bass", {}}};
  // Lists that were never filled, such as bar, still appear as [], so a reader finds the same keys
  // in the same order each time.
  EXPECT_EQ(serialize_level_curves(curves),
            "{\"t\":[0.0,0.1,1e16,1.5e-6,0.000015,1000000000000000.0,2.5e20,-3.25],\"bar\":[],"
            "\"rms_db\":[null,null,-20.5],\"peak_db\":[],\"correlation\":[],\"centroid\":[],\"momentary\":[],"
            "\"short_term\":[],\"dominant\":[\"kick\",\"say \\\"hi\\\"\\n\"],"
            "\"buses\":[[\"drums\",[1.0,null]],[\"bass\",[]]]}");
}

}  // namespace
}  // namespace sorvani::loudness
