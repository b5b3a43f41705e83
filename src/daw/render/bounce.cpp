#include "daw/render/bounce.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "base/fs/fs.h"
#include "base/json/number_text.h"
#include "daw/audio/wav.h"
#include "daw/render/track_stream.h"

namespace sorvani::render {
namespace {

// round(x * 1000) / 1000 in 32-bit floats, halves away from zero.
float thousandths(float x) { return std::round(x * 1000.0f) / 1000.0f; }

void append_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  json::append_f64(out, static_cast<double>(value));
}

std::filesystem::path temporary_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

std::string scratch_name(std::uint64_t attempt) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  std::string name = "sorvani-render-" + std::to_string(nanos);
  if (attempt > 0) name += "-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
  return name + ".wav";
}

// A writer on a file of our own in the temporary folder: created
// exclusively, so no other file (or link) of that name is ever written.
Result<std::pair<std::filesystem::path, WavWriter>> create_scratch(std::uint32_t sample_rate) {
  const std::filesystem::path folder = temporary_folder();
  std::optional<Error> last;
  for (std::uint64_t attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path path = folder / scratch_name(attempt);
    auto writer = WavWriter::create_new(path.string(), sample_rate, 2);
    if (writer) return std::make_pair(std::move(path), std::move(writer).value());
    last = std::move(writer).error();
  }
  return std::move(*last);
}

MeasuredFile unwritten(std::uint32_t sample_rate, const std::string& reason) {
  MeasuredFile failed;
  failed.error = "could not write render to a scratch WAV: " + reason;
  failed.sample_rate = sample_rate;
  failed.channels = 2;
  return failed;
}

}  // namespace

std::size_t render_thread_count() {
  const unsigned reported = std::thread::hardware_concurrency();
  if (reported == 0) return 4;
  return std::min<std::size_t>(reported, 16);
}

Bounce measure_bounce(const BounceJob& job) {
  MeasuredFile measured = measure_audio_file(job.file.string());
  if (!job.keep) {
    std::error_code ignored;
    std::filesystem::remove(job.file, ignored);
  }
  Bounce bounce;
  bounce.kind = job.kind;
  bounce.id = job.id;
  bounce.name = job.name;
  bounce.file = job.keep ? fs::display(job.file.filename()) : std::string();
  bounce.measurements = std::move(measured.measurements);
  return bounce;
}

Result<std::vector<Bounce>> measure_bounces(const std::vector<BounceJob>& jobs,
                                            std::size_t threads) {
  std::vector<Bounce> bounces(jobs.size());
  if (jobs.empty()) return bounces;
  if (threads == 0) threads = render_thread_count();
  threads = std::min(threads, jobs.size());

  std::atomic<std::size_t> next{0};
  std::atomic<bool> broke{false};
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      try {
        bounces[i] = measure_bounce(jobs[i]);
      } catch (...) {
        broke = true;
      }
    }
  };
  std::vector<std::thread> started;
  started.reserve(threads);
  try {
    for (std::size_t t = 0; t < threads; ++t) started.emplace_back(work);
  } catch (const std::system_error&) {
    // The threads that did start take every job between them.
    if (started.empty()) return fail("failed to spawn thread");
  }
  for (std::thread& thread : started) thread.join();
  if (broke) return fail("measurement thread panicked");
  return bounces;
}

Result<std::vector<std::pair<float, float>>> compute_wav_peaks(const std::string& path,
                                                               std::size_t per) {
  per = std::max<std::size_t>(1, per);
  auto opened = TrackStream::open(path);
  if (!opened) return std::move(opened).error();
  TrackStream& stream = opened.value();
  const std::uint64_t frames = stream.frames();
  std::vector<std::pair<float, float>> peaks;
  peaks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(frames / per + 1, 1u << 20)));
  std::vector<float> left(per), right(per);
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per, frames - done));
    stream.read(left.data(), right.data(), n);
    float low = 0.0f;
    float high = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
      const float mid = (left[j] + right[j]) / 2.0f;
      if (std::isnan(mid)) continue;
      low = std::min(low, mid);
      high = std::max(high, mid);
    }
    peaks.emplace_back(thousandths(low), thousandths(high));
    done += n;
  }
  return peaks;
}

std::string peaks_json(const std::vector<std::pair<float, float>>& peaks, std::size_t per) {
  std::string out = "{\"peaks\":[";
  out.reserve(peaks.size() * 24 + 32);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    append_number(out, peaks[i].first);
    out += ',';
    append_number(out, peaks[i].second);
    out += ']';
  }
  out += "],\"per\":";
  out += std::to_string(per);
  out += '}';
  return out;
}

Result<std::string> build_peaks_json(const std::string& source, const std::filesystem::path& cache) {
  constexpr std::size_t kPer = 1024;
  auto peaks = compute_wav_peaks(source, kPer);
  if (!peaks) return std::move(peaks).error();
  std::string json = peaks_json(*peaks, kPer);
  if (fs::create_folders(cache.parent_path())) (void)fs::write_file_atomic(cache, json);
  return json;
}

MeasuredFile analyse_rendered_samples(std::span<const float> samples, std::uint32_t sample_rate) {
  auto created = create_scratch(sample_rate);
  if (!created) return unwritten(sample_rate, created.error().message);
  auto [path, writer] = std::move(created).value();
  Status written = writer.write_interleaved(samples);
  Status finished = writer.finalize();
  if (!written || !finished) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return unwritten(sample_rate, (!written ? written : finished).error().message);
  }
  MeasuredFile measured = measure_audio_file(path.string());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return measured;
}

}  // namespace sorvani::render
