// Speed of the audio core in multiples of real time ("x_realtime"). The
// file benchmarks use $SORVANI_BENCH_AUDIO_FILE when set (see
// tools/bench/audio_speed.sh), else a minute of synthetic stereo written
// to the temporary folder.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>

#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "integrations/loudness/loudness.h"
#include "integrations/loudness/measure.h"

namespace {

using namespace sorvani;

// Measures file decoding, file loudness, the frame-by-frame meter and WAV writing against the
// playing time of the audio each one handles. The two file benchmarks share the path from
// bench_file(), which is settled on first use, and take its length from file_seconds(). The other
// two work on ten seconds of synthetic stereo made before their loops. Each passes its duration to
// realtime_counter once the loop is over.
constexpr std::uint32_t kRate = 48000;

std::vector<float> synthetic_stereo(double seconds) {
  // The generator is local and its seed constant, so calls with the same length return the same
  // samples.
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double tone = 0.4 * std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate);
    // Each channel draws its own noise over a shared tone, so the two are related but not equal.
    // Peaks stay within about 0.6 on the left and 0.48 on the right.
    samples[2 * i] = static_cast<float>(tone) + noise(random);
    samples[2 * i + 1] = static_cast<float>(0.7 * tone) + noise(random);
  }
  return samples;
}

// The synthetic file is removed when the program ends.
struct MadeFile {
  std::string path;
  ~MadeFile() {
    std::error_code ignored;
    // An empty path means the file came from the environment variable, and that one must not be
    // deleted. The error_code overload reports a failed removal without throwing from the
    // destructor.
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};

const std::string& bench_file() {
  // Declared ahead of `path` because the initialiser below stores the name in it. As a static it
  // needs no capture in the lambda, and its destructor runs at program exit.
  static MadeFile made;
  static const std::string path = [] {
    if (const char* given = std::getenv("SORVANI_BENCH_AUDIO_FILE")) return std::string(given);
    made.path = (std::filesystem::temp_directory_path() / "sorvani-audio-bench.wav").string();
    (void)audio::write_wav_file(made.path, kRate, synthetic_stereo(60.0));
    return made.path;
  }();
  return path;
}

double file_seconds() {
  static const double seconds = [] {
    // A readable WAV header gives the length without decoding: 5,760,000 samples / 2 channels /
    // 48000 is 60 s. The checks for zero guard the divisions. Other formats are decoded whole, and
    // a failed decode gives 0, which makes the counter 0 too.
    auto header = audio::read_wav_header(bench_file());
    if (header.ok() && header->sample_rate > 0 && header->channels > 0)
      return static_cast<double>(header->sample_count / header->channels) / header->sample_rate;
    auto decoded = audio::decode_audio_file(bench_file());
    return decoded.ok() ? duration_seconds(*decoded) : 0.0;
  }();
  return seconds;
}

void realtime_counter(benchmark::State& state, double audio_seconds) {
  // This flag multiplies the value by the iteration count and divides by the measured time: 20
  // passes over 60 s of audio in 4 s give 300.
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeAudioFile(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = audio::decode_audio_file(bench_file());
    if (!decoded.ok()) state.SkipWithError(decoded.error().message.c_str());
    benchmark::DoNotOptimize(decoded);
  }
  realtime_counter(state, file_seconds());
}
BENCHMARK(BM_DecodeAudioFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureAudioFile(benchmark::State& state) {
  for (auto _ : state) {
    loudness::MeasuredFile measured = loudness::measure_audio_file(bench_file());
    if (measured.error) state.SkipWithError(measured.error->c_str());
    benchmark::DoNotOptimize(measured);
  }
  realtime_counter(state, file_seconds());
}
BENCHMARK(BM_MeasureAudioFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoudnessMeter(benchmark::State& state) {
  const std::vector<float> samples = synthetic_stereo(10.0);
  for (auto _ : state) {
    // Finishing consumes the meter by move, so each iteration needs a new one, and its
    // construction is part of the time.
    loudness::LoudnessMeter meter = loudness::new_loudness_meter(kRate, 2);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
      const double frame[2] = {samples[i], samples[i + 1]};
      loudness::push_loudness_frame(meter, frame);
    }
    benchmark::DoNotOptimize(loudness::finish_loudness(std::move(meter)));
  }
  realtime_counter(state, 10.0);
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

void BM_WriteWavFile(benchmark::State& state) {
  const std::vector<float> samples = synthetic_stereo(10.0);
  // Each iteration writes to this same path, and the file is removed once after the loop.
  const std::string path = (std::filesystem::temp_directory_path() / "sorvani-audio-bench-out.wav").string();
  for (auto _ : state) {
    if (auto written = audio::write_wav_file(path, kRate, samples); !written.ok())
      state.SkipWithError(written.error().message.c_str());
  }
  std::filesystem::remove(path);
  realtime_counter(state, 10.0);
}
BENCHMARK(BM_WriteWavFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
