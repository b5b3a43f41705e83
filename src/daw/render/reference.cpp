#include "daw/render/reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "daw/render/curves.h"
#include "daw/render/strip_chain.h"
#include "daw/render/track_stream.h"
#include "integrations/loudness/loudness.h"
#include "integrations/loudness/measure.h"

namespace sorvani::render {
namespace {

constexpr std::uint64_t kCacheReadLimit = 16ull << 20;

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

// The cache when it reads and still describes this file; one that exists
// but does not read is moved out of the way first.
std::optional<ReferenceCache> cached(const std::filesystem::path& project_dir,
                                     const Reference& reference, std::uint64_t bytes) {
  const std::filesystem::path file = reference_measurements_file(project_dir);
  auto text = fs::read_regular_file(file, kCacheReadLimit);
  if (!text) return std::nullopt;
  auto cache = read_json_text<ReferenceCache>(*text);
  if (!cache) {
    auto moved = fs::move_aside(file);
    log::get("sorvani")->warn("{} does not read ({}); {}", fs::display(file), cache.error().message,
                              moved ? "kept it as " + fs::display(*moved) + " and measured again"
                                    : "measured again");
    return std::nullopt;
  }
  if (cache.value().file != reference.file || cache.value().bytes != bytes) return std::nullopt;
  if (!is_plain_file(reference_frames_file(project_dir))) return std::nullopt;
  return std::move(cache).value();
}

Result<LevelCurves> reference_curves(const std::string& path, double tempo) {
  auto opened = TrackStream::open(path);
  if (!opened) return std::move(opened).error();
  TrackStream& stream = opened.value();
  const std::uint32_t rate = stream.sample_rate();
  LoudnessMeter meter = new_loudness_meter(rate, 2);
  CurveAnalyser analyser = new_curve_analyser(rate, tempo, {});
  std::vector<float> left(kRenderBlockFrames), right(kRenderBlockFrames);
  const std::uint64_t frames = stream.frames();
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kRenderBlockFrames, frames - done));
    stream.read(left.data(), right.data(), n);
    const float* block[2] = {left.data(), right.data()};
    push_loudness_block(meter, block, n);
    push_curve_block(analyser, left.data(), right.data(), {}, {}, n);
    done += n;
  }
  return finish_curves(std::move(analyser), meter);
}

}  // namespace

std::filesystem::path reference_measurements_file(const std::filesystem::path& project_dir) {
  return project_dir / ".cache" / "reference-measurements.json";
}

std::filesystem::path reference_frames_file(const std::filesystem::path& project_dir) {
  return project_dir / ".cache" / "reference-frames.json";
}

Result<ReferenceCache> analyse_reference(const std::filesystem::path& project_dir,
                                         const Reference& reference, double tempo) {
  struct stat info {};
  if (::stat(reference.file.c_str(), &info) != 0) {
    return fail(reference.file + ": " + fs::last_os_error_text());
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(info.st_size);
  if (auto hit = cached(project_dir, reference, bytes)) return std::move(*hit);

  MeasuredFile measured = measure_audio_file(reference.file);
  if (measured.error) return fail(*measured.error);
  auto curves = reference_curves(reference.file, tempo);
  if (!curves) return std::move(curves).error();

  // A missing .cache shows up as the failed write of the curves.
  (void)fs::create_folders(project_dir / ".cache");
  if (Status written = write_curves_file(reference_frames_file(project_dir), *curves); !written) {
    return std::move(written).error();
  }
  ReferenceCache cache{reference.file, bytes, std::move(measured.measurements)};
  // Without the measurements file the next call measures again; the
  // answer now is complete either way.
  (void)fs::write_file_atomic(reference_measurements_file(project_dir), write_json_pretty(cache));
  return cache;
}

}  // namespace sorvani::render
