/*
 * Carries out the work on stored examples: listing them, saving notes, deleting, and measuring
 * peaks, hits and band profiles. The measuring functions first ask decoded_example_file for the
 * cached WAV and then analyse that, never the uploaded file directly. Failures are given a kind on
 * the way out, which the routes turn into a status.
 */
#include "daw/examples/service.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "daw/audio/wav.h"
#include "daw/examples/pick.h"
#include "daw/render/bounce.h"

namespace sorvani::examples {
namespace {

constexpr std::uint64_t kPeakBuckets = 8000;
// Governs below 1,024,000 frames (128 * 8000), so short files get fewer buckets instead of tiny
// ones.
constexpr std::uint64_t kSmallestBucket = 128;

}  // namespace

std::vector<ExampleEntry> list_examples(const Path& project) {
  std::vector<ExampleEntry> entries = read_example_notes(project);
  sort_examples(entries);
  return entries;
}

Result<ExampleEntry> save_example_notes(const Path& project, std::string_view slug,
                                        NotesBody body) {
  // Sorted before the update, since the callback below moves the hits into the notes. The callback
  // sets only regions and hits, so the name, the stored file and the rest stay as they were.
  sort_hits(body.hits);
  auto saved = update_example_notes(project, slug, [&](Notes& notes) {
    notes.regions = std::move(body.regions);
    notes.hits = std::move(body.hits);
  });
  if (!saved) return fail(ErrorKind::not_found, "no such example");
  return std::move(*saved);
}

Status delete_example(const Path& project, std::string_view slug) {
  std::optional<ExampleEntry> example = load_example_notes(project, slug);
  if (!example) return fail(ErrorKind::not_found, "no such example");
  // The notes go first: once they are gone the example is, and a failure
  // further on leaves stray files rather than an example without audio.
  const Path notes = example_notes_path(project, slug);
  // If the notes cannot be removed, nothing else is touched and the example stays whole.
  if (Status removed = fs::remove_file(notes); !removed) {
    Error failed = std::move(removed).error();
    failed.kind = ErrorKind::not_found;
    return fs::save_failure(project, notes, std::move(failed), fs::FileUse::write);
  }
  // `original` is read from the notes file, so it is checked against the slug before it becomes
  // part of a path to delete. From here on failures are ignored, as the example is already gone.
  if (is_stored_audio_name(example->notes.original, slug)) {
    (void)fs::remove_file(examples_folder(project) / example->notes.original);
  }
  // Never through a link under the cache folder's name.
  if (fs::own_folder(examples_folder(project), ".decoded", fs::WhenMissing::skip)) {
    (void)fs::remove_file(decoded_example_path(project, slug));
  }
  return {};
}

Result<ExamplePeaks> example_peaks(const Path& project, std::string_view slug) {
  Result<Path> cache = decoded_example_file(project, slug);
  if (!cache) return std::move(cache).error();
  return compute_example_peaks(*cache);
}

Result<ExamplePeaks> compute_example_peaks(const Path& cache) {
  auto header = audio::read_wav_header(cache.string());
  if (!header) return header.error();
  // The header counts samples over all channels; the max avoids dividing by a channel count of
  // zero.
  const std::uint64_t frames =
      header->sample_count / std::max<std::uint64_t>(header->channels, 1);
  ExamplePeaks out;
  // Three minutes at 48000 Hz are 8,640,000 frames, giving 1080 per bucket; one second would give
  // 6 and is raised to 128. The division rounds down, so a file can come out slightly above 8000
  // buckets.
  out.per = std::max<std::uint64_t>(kSmallestBucket, frames / kPeakBuckets);
  auto peaks = render::compute_wav_peaks(cache.string(), static_cast<std::size_t>(out.per));
  if (!peaks) return peaks.error();
  out.peaks = std::move(peaks).value();
  return out;
}

Result<std::vector<Hit>> example_hits(const Path& project, std::string_view slug,
                                      const Span& span) {
  Result<Path> cache = decoded_example_file(project, slug);
  if (!cache) return std::move(cache).error().or_kind(ErrorKind::not_found);
  auto audio = read_wav_f32(cache->string());
  // Any read failure becomes not_found but keeps its message.
  if (!audio) return fail(ErrorKind::not_found, audio.error().message);
  return detect_drum_hits(audio->samples, audio->sample_rate, span.start, span.end);
}

json::Value band_centres_value() {
  json::Value::Array centres;
  for (double c : kBandCentres) centres.emplace_back(c);
  return json::Value(std::move(centres));
}

json::Value level_stats_to_value(const SoundProfile& profile) {
  json::Value::Array bands;
  for (double b : profile.bands) bands.emplace_back(b);
  json::Value::Object value;
  value.emplace("bands", json::Value(std::move(bands)));
  value.emplace("centroid_hz", json::Value(profile.centroid_hz));
  value.emplace("crest_db", json::Value(profile.crest_db));
  value.emplace("peak_db", json::Value(profile.peak_db));
  value.emplace("rms_db", json::Value(profile.rms_db));
  value.emplace("seconds", json::Value(profile.seconds));
  value.emplace("width", json::Value(profile.width));
  return json::Value(std::move(value));
}

Result<json::Value> example_profile(const Path& project, const ExampleEntry& example,
                                    const Pick& pick) {
  // Resolved before the audio is fetched, so a pick that does not fit the notes is refused without
  // any decoding.
  auto picked = resolve_example_pick(example.notes, pick);
  if (!picked) return fail(ErrorKind::refused, picked.error().message);
  Result<Path> cache = decoded_example_file(project, example.slug);
  if (!cache) return std::move(cache).error().or_kind(ErrorKind::refused);
  auto audio = read_wav_f32(cache->string());
  if (!audio) return fail(ErrorKind::refused, audio.error().message);
  const SoundProfile profile =
      compute_third_octave_profile(audio->samples, audio->sample_rate, picked->spans);
  json::Value::Object reply;
  // The outer "bands" holds the centre frequencies and the one inside "profile" the measured
  // levels, so a reader pairs them by index.
  reply.emplace("bands", band_centres_value());
  reply.emplace("profile", level_stats_to_value(profile));
  reply.emplace("what", json::Value(picked->label));
  return json::Value(std::move(reply));
}

}  // namespace sorvani::examples
