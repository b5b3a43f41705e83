/*
 * Reads a WAV file through a TrackStream in runs of frames, keeps the lowest and highest mid value
 * of each run, and writes the pairs as compact JSON. build_peaks_json joins these steps with a
 * fixed run length and then tries to store the text; a file that does not open is an error, a
 * failed store is not.
 */
#include "daw/render/bounce.h"

#include <algorithm>
#include <cmath>

#include "base/fs/fs.h"
#include "base/json/number_text.h"
#include "daw/audio/block_crew.h"
#include "daw/render/track_stream.h"

namespace sorvani::render {
namespace {

// round(x * 1000) / 1000 in 32-bit floats, halves away from zero.
float thousandths(float x) { return std::round(x * 1000.0f) / 1000.0f; }

// JSON has no form for NaN or infinity, so null takes their place.
void append_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  json::append_f64(out, static_cast<double>(value));
}

}  // namespace

std::size_t render_thread_count() { return audio::crew_size(); }

Result<std::vector<std::pair<float, float>>> compute_wav_peaks(const std::string& path,
                                                               std::size_t per) {
  // A run length of 0 would divide by zero below and leave the loop without progress.
  per = std::max<std::size_t>(1, per);
  auto opened = TrackStream::open(path);
  if (!opened) return std::move(opened).error();
  TrackStream& stream = opened.value();
  const std::uint64_t frames = stream.frames();
  std::vector<std::pair<float, float>> peaks;
  // One pair per run plus a partial one, capped at 2^20 so that a very long file does not claim
  // its memory up front; the vector still grows past that.
  peaks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(frames / per + 1, 1u << 20)));
  std::vector<float> left(per), right(per);
  for (std::uint64_t done = 0; done < frames;) {
    // 2500 frames with `per` 1024 give runs of 1024, 1024 and 452.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per, frames - done));
    stream.read(left.data(), right.data(), n);
    float low = 0.0f;
    float high = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
      const float mid = (left[j] + right[j]) / 2.0f;
      // NaN frames are left out, so a run of nothing else gives 0 and 0.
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

}  // namespace sorvani::render
