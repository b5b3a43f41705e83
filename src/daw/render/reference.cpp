#include "daw/render/reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "daw/audio/wav.h"
#include "daw/render/curves.h"
#include "integrations/loudness/loudness.h"
#include "integrations/loudness/measure.h"

namespace sorvani::render {

using loudness::LevelCurves;
using loudness::LoudnessMeter;
using loudness::measure_audio_file;
using loudness::MeasuredFile;
using loudness::MeasureOptions;
using loudness::new_loudness_meter;
using loudness::push_loudness_block;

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
  // A link under the cache's name is no cache: measured again, and
  // replaced by the file written then.
  if (!is_plain_file(file)) return std::nullopt;
  auto text = fs::read_own_file(file, kCacheReadLimit);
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

// The curves' side of the one pass over the file: its stereo view (the
// only channel in both, or the first two) as the render hears a file.
struct CurveTaker {
  CurveTaker(std::uint32_t rate, double tempo)
      : meter(new_loudness_meter(rate, 2)), analyser(new_curve_analyser(rate, tempo, {})) {}

  void take(std::span<const double* const> channels, std::size_t frames) {
    if (channels.empty()) return;
    left.resize(std::max(left.size(), frames));
    right.resize(std::max(right.size(), frames));
    const double* l = channels[0];
    const double* r = channels[std::min<std::size_t>(1, channels.size() - 1)];
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = static_cast<float>(l[i]);
      right[i] = static_cast<float>(r[i]);
    }
    const float* block[2] = {left.data(), right.data()};
    push_loudness_block(meter, block, frames);
    push_curve_block(analyser, left.data(), right.data(), {}, {}, frames);
  }

  LoudnessMeter meter;
  CurveAnalyser analyser;
  std::vector<float> left, right;
};

}  // namespace

std::filesystem::path reference_measurements_file(const std::filesystem::path& project_dir) {
  return project_dir / ".cache" / "reference-measurements.json";
}

std::filesystem::path reference_frames_file(const std::filesystem::path& project_dir) {
  return project_dir / ".cache" / "reference-frames.json";
}

namespace {

// Measures the file whole and rewrites both caches for it.
Result<ReferenceCache> measure_reference(const std::filesystem::path& project_dir, const Reference& reference,
                                         std::uint64_t bytes, double tempo) {
  // One read of the samples gives both the measurements and the curves;
  // a header that does not read leaves the measurement to say why.
  auto header = audio::read_wav_header(reference.file);
  CurveTaker curves(header ? header.value().sample_rate : 0, tempo);
  MeasureOptions options;
  options.on_block = [&curves](std::span<const double* const> channels, std::size_t frames) {
    curves.take(channels, frames);
  };
  MeasuredFile measured = measure_audio_file(reference.file, options);
  // A file is no render: one whose header finds no samples says so of itself.
  if (measured.error == loudness::kDecodedNoSamples) return fail(std::string(kReferenceHoldsNoSamples));
  if (measured.error) return fail(*measured.error);
  const LevelCurves finished = finish_curves(std::move(curves.analyser), curves.meter);

  // A .cache that cannot be had shows up as the failed write of the curves.
  (void)fs::own_folder(project_dir, ".cache");
  if (Status written = write_curves_file(reference_frames_file(project_dir), finished); !written) {
    return std::move(written).error();
  }
  ReferenceCache cache{reference.file, bytes, std::move(measured.measurements)};
  // Without the measurements file the next call measures again; the
  // answer now is complete either way.
  (void)fs::write_file_atomic(reference_measurements_file(project_dir), write_json_pretty(cache));
  return cache;
}

Result<std::uint64_t> file_bytes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int failed = errno;
    return fs::save_failure({}, path, fs::os_error(failed), fs::FileUse::read);
  }
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Result<ReferenceCache> analyse_reference(const std::filesystem::path& project_dir,
                                         const Reference& reference, double tempo) {
  auto bytes = file_bytes(reference.file);
  if (!bytes) return std::move(bytes).error();
  if (auto hit = cached(project_dir, reference, *bytes)) return std::move(*hit);
  return measure_reference(project_dir, reference, *bytes, tempo);
}

Result<Reference> read_reference_file(const std::filesystem::path& project_dir, const std::string& path,
                                      double tempo) {
  const auto refused = [](const Error& why) { return fail(ErrorKind::refused, why.message); };
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return refused(Error("not a regular file"));
  }
  auto header = audio::read_wav_header(path);
  if (!header) return refused(header.error());
  // The reader leaves 0 Hz to its callers: a reference is heard at its own rate.
  if (auto problem = audio::file_sample_rate_problem(header->sample_rate)) return refused(*problem);
  auto bytes = file_bytes(path);
  if (!bytes) return refused(bytes.error());
  Reference reference;
  const std::filesystem::path as_path(path);
  const std::string stem = as_path.has_filename() ? as_path.stem().string() : std::string();
  reference.name = !stem.empty() && text::is_valid_utf8(stem) ? stem : "reference";
  reference.file = path;
  reference.channels = header->channels;
  reference.sample_rate = header->sample_rate;
  reference.frames = header->sample_count / header->channels;
  // Measured now, whatever the cache says of a file of this name and size:
  // the samples are judged, and the caches then describe them.
  auto measured = measure_reference(project_dir, reference, *bytes, tempo);
  if (!measured) return refused(measured.error());
  return reference;
}

}  // namespace sorvani::render
