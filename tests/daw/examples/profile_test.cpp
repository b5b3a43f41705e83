// Sound profiles and eq scoring against outside measures: sox's pink noise
// is flat by third octaves, channels sox merges equal or opposite give the
// widths at the ends of the scale, levels agree with `sox stats`, and the
// eq's band response agrees with SciPy's freqz of the eq's own biquads.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "daw/examples/analysis.h"
#include "daw/examples/scoring.h"
#include "keltra-dsp/src/primitives.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"

namespace sorvani::examples {
namespace {

namespace stdfs = std::filesystem;

StereoAudio read_or_fail(const stdfs::path& file) {
  auto audio = read_wav_f32(file.string());
  EXPECT_TRUE(audio) << audio.error().message;
  return audio ? std::move(audio).value() : StereoAudio{};
}

TEST(SoundProfile, SoxPinkNoiseIsFlatByThirdOctaves) {
  testing::TempFolder dir;
  const stdfs::path pink = dir / "pink.wav";
  // Repeatable (-R), and long enough that the narrow low bands, a few
  // bins each, average out.
  ASSERT_TRUE(testing::sox({"-R", "-n", "-r", "48000", "-c", "2", "-b", "24", pink.string(),
                            "synth", "60", "pinknoise", "vol", "0.5"}));
  const StereoAudio audio = read_or_fail(pink);
  const SoundProfile profile =
      compute_third_octave_profile(audio.samples, audio.sample_rate, {{0.0, 60.0}});
  // Equal power per band: each of the 25 reference bands holds 1/25.
  const double flat = -10.0 * std::log10(25.0);
  for (std::size_t i = 3; i <= 27; ++i) {
    EXPECT_NEAR(profile.bands[i], flat, 1.0) << kBandCentres[i] << " Hz";
  }
  EXPECT_NEAR(profile.seconds, 60.0, 1e-9);
}

// "RMS lev dB" and "Pk lev dB" of the overall column of `sox stats`.
std::pair<double, double> sox_levels(const stdfs::path& file) {
  const testing::ProgramOutput out = testing::run_program_output({"sox", file.string(), "-n", "stats"});
  double rms = 0, peak = 0;
  std::istringstream lines(out.err);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string a, b, c;
    words >> a >> b >> c;
    if (a == "RMS" && b == "lev" && c == "dB") words >> rms;
    if (a == "Pk" && b == "lev" && c == "dB") words >> peak;
  }
  return {rms, peak};
}

TEST(SoundProfile, WidthAndLevelsAgreeWithSox) {
  testing::TempFolder dir;
  const stdfs::path left = dir / "left.wav";
  const stdfs::path inverted = dir / "inverted.wav";
  ASSERT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "1", "-b", "24", left.string(), "synth",
                            "2", "sine", "220", "vol", "0.4"}));
  ASSERT_TRUE(testing::sox({left.string(), inverted.string(), "vol", "-1"}));
  struct Case {
    const char* name;
    stdfs::path second;
    double width;
  };
  for (const Case& c : {Case{"equal", left, 0.0}, Case{"opposite", inverted, 1.0}}) {
    SCOPED_TRACE(c.name);
    const stdfs::path merged = dir / (std::string(c.name) + ".wav");
    ASSERT_TRUE(testing::sox({"-M", left.string(), c.second.string(), merged.string()}));
    const StereoAudio audio = read_or_fail(merged);
    const SoundProfile profile =
        compute_third_octave_profile(audio.samples, audio.sample_rate, {{0.0, 2.0}});
    EXPECT_NEAR(profile.width, c.width, 1e-9);
    const auto [rms, peak] = sox_levels(merged);
    EXPECT_NEAR(profile.rms_db, rms, 0.05);
    EXPECT_NEAR(profile.peak_db, peak, 0.05);
    // A steady sine: crest about 3 dB.
    EXPECT_NEAR(profile.crest_db, 3.01, 0.1);
    // The spectrum is the mid signal's: opposite channels leave none.
    if (c.width == 0.0) EXPECT_NEAR(profile.centroid_hz, 220.0, 10.0);
    if (c.width == 1.0) EXPECT_EQ(profile.centroid_hz, 0.0);
  }
}

TEST(SoundProfile, NothingToMeasureGivesTheFloors) {
  const std::vector<float> samples(2 * 4800, 0.25f);
  for (const Spans& spans : {Spans{}, Spans{{0.5, 0.5}}, Spans{{2.0, 3.0}}}) {
    const SoundProfile profile = compute_third_octave_profile(samples, 48000, spans);
    for (double band : profile.bands) EXPECT_EQ(band, 0.0);
    EXPECT_DOUBLE_EQ(profile.rms_db, -300.0);
    EXPECT_NEAR(profile.peak_db, -180.0, 1e-3);
    EXPECT_NEAR(profile.crest_db, 0.0, 1e-3);
    EXPECT_EQ(profile.width, 0.0);
    EXPECT_EQ(profile.centroid_hz, 0.0);
    EXPECT_EQ(profile.seconds, 0.0);
  }
  // Overlapping spans count twice; one running past the end is cut there.
  const SoundProfile twice = compute_third_octave_profile(samples, 48000, {{0, 0.1}, {0.05, 0.5}});
  EXPECT_NEAR(twice.seconds, 0.15, 1e-12);
}

TEST(ProfileDistance, ComparesTheBandsFrom40HzTo12k5) {
  std::vector<double> a(kBandCount, -60.0), b(kBandCount, -70.0);
  EXPECT_EQ(profile_distance_db(a, b), 0.0);  // all quiet
  EXPECT_EQ(profile_distance_db(a, a), 0.0);
  a[0] = a[1] = a[28] = 40.0;  // 25, 31.5 and 16000 Hz never count
  EXPECT_EQ(profile_distance_db(a, b), 0.0);
  a[10] = -10.0;  // one band where only one side is loud counts
  EXPECT_NEAR(profile_distance_db(a, b), 60.0, 1e-12);
}

TEST(EqScoring, GainsCostTheirPenaltyOnTopOfTheDistance) {
  std::vector<double> flat(kBandCount, -10.0 * std::log10(25.0));
  EqParams neutral;
  neutral.mid_q = 1.0;
  EXPECT_NEAR(compute_chain_response(flat, flat, neutral, 48000).cost, 0.0, 1e-9);
  EqParams low = neutral;
  low.low_db = 6.0;
  const ChainResponse boosted = compute_chain_response(flat, flat, low, 48000);
  const double distance = profile_distance_db(flat, boosted.predicted);
  EXPECT_NEAR(boosted.cost, distance * distance + 0.072, 1e-9);
  // At 8 kHz the top bands lie past Nyquist: no bins, -300 dB.
  EXPECT_NEAR(eq_band_response_db(neutral, 8000)[28], -300.0, 1e-9);
}

// The eq's sections as the processor designs them, one "b0 b1 b2 a1 a2"
// line each.
std::string eq_sections(const EqParams& p, double rate) {
  std::vector<kdsp::BiquadCoefficients> sections;
  if (p.hp_hz > 0) sections.push_back(kdsp::design_high_pass(p.hp_hz, rate));
  if (p.low_db != 0) sections.push_back(kdsp::design_low_shelf(p.low_hz, rate, p.low_db));
  if (p.mid_db != 0) sections.push_back(kdsp::design_bell(p.mid_hz, rate, p.mid_db, p.mid_q));
  if (p.high_db != 0) sections.push_back(kdsp::design_high_shelf(p.high_hz, rate, p.high_db));
  if (p.lp_hz > 0) sections.push_back(kdsp::design_low_pass(p.lp_hz, rate));
  std::ostringstream out;
  out.precision(17);
  for (const auto& c : sections) out << c.b0 << " " << c.b1 << " " << c.b2 << " " << c.a1 << " " << c.a2 << "\n";
  return out.str();
}

// The band means of |H|^2 at the same bins, by scipy.signal.freqz.
constexpr const char* kFreqzScript = R"(
import sys, numpy as np
from scipy.signal import freqz
rate = float(sys.argv[2])
centres = [25,31.5,40,50,63,80,100,125,160,200,250,315,400,500,630,800,1000,1250,1600,2000,2500,3150,4000,5000,6300,8000,10000,12500,16000]
k = np.arange(1, 8192)
f = k * rate / 16384
power = np.ones(len(k))
for line in open(sys.argv[1]):
    b0, b1, b2, a1, a2 = map(float, line.split())
    _, h = freqz([b0, b1, b2], [1.0, a1, a2], worN=f, fs=rate)
    power *= np.abs(h) ** 2
for c in centres:
    inside = (f >= c * 0.8908987181403393) & (f < c * 1.122462048309373)
    mean = power[inside].mean() if inside.any() else 0.0
    print(10 * np.log10(max(mean, 1e-30)))
)";

TEST(EqScoring, BandResponseAgreesWithScipyFreqz) {
  testing::TempFolder dir;
  const stdfs::path script = dir / "freqz.py";
  testing::write_text(script, kFreqzScript);
  EqParams eq;
  eq.hp_hz = 45;
  eq.low_hz = 100;
  eq.low_db = 4;
  eq.mid_hz = 1250;
  eq.mid_db = -6;
  eq.mid_q = 1.4;
  eq.high_hz = 6000;
  eq.high_db = 3;
  for (std::uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const stdfs::path sections = dir / "sections.txt";
    testing::write_text(sections, eq_sections(eq, rate));
    const testing::ProgramOutput out = testing::run_program_output(
        {(stdfs::path(testing::source_dir()) / "tools" / "python" / "scipy-python").string(), script.string(),
         sections.string(), std::to_string(rate)});
    ASSERT_EQ(out.status, 0) << out.err;
    std::istringstream lines(out.out);
    const std::vector<double> ours = eq_band_response_db(eq, rate);
    for (std::size_t i = 0; i < kBandCount; ++i) {
      double theirs = 0;
      lines >> theirs;
      EXPECT_NEAR(ours[i], theirs, 0.1) << kBandCentres[i] << " Hz";
    }
  }
}

}  // namespace
}  // namespace sorvani::examples
