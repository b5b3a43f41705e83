/*
 * Supplies the audio of a sound example in two steps. One function finds the decoded WAV kept for
 * a slug, or makes it from the stored original when there is no usable one, and returns its path;
 * the other reads such a file into interleaved stereo floats. A match calls them in that order,
 * and both hand failures back as results.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <array>
#include <memory>

#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "daw/examples/analysis.h"
#include "daw/examples/notes.h"
#include "daw/examples/service.h"

namespace sorvani::examples {

Result<StereoAudio> read_wav_f32(const std::string& path) {
  auto opened = audio::open_wav_stream(path);
  if (!opened) return Error(path + ": " + opened.error().message);
  std::unique_ptr<audio::BlockReader> reader = std::move(opened).value();
  StereoAudio out;
  out.sample_rate = reader->sample_rate();
  if (out.sample_rate == 0) return Error(path + ": the sample rate is 0");
  // Counted in frames, not samples: six hours at 48000 Hz are 21600 · 48000 = 1036800000 frames.
  const std::uint64_t most_frames = audio::kMaxDecodedSeconds * out.sample_rate;
  // A stated length is checked before the reserve, so an overlong file is refused without asking
  // for its memory. Each frame takes two floats, whatever the channel count.
  if (auto total = reader->total_frames()) {
    if (*total > most_frames) return Error(path + ": longer than the studio reads (6 hours)");
    out.samples.reserve(static_cast<std::size_t>(*total) * 2);
  }

  constexpr std::size_t kBlock = 4096;
  const std::size_t channels = reader->channels();
  std::vector<std::vector<float>> planes(channels, std::vector<float>(kBlock));
  std::vector<float*> pointers;
  for (auto& plane : planes) pointers.push_back(plane.data());
  for (;;) {
    Result<std::size_t> got = reader->read(pointers, kBlock);
    // A damaged data chunk ends the samples there; what was read stays.
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      out.samples.push_back(planes[0][i]);
      // A mono file repeats its only plane on the right; channels past the second are read but
      // dropped.
      out.samples.push_back(planes[channels > 1 ? 1 : 0][i]);
    }
    // Covers a reader that states no total or delivers more than it stated. Exactly the limit
    // still passes.
    if (out.samples.size() / 2 > most_frames) {
      return Error(path + ": longer than the studio reads (6 hours)");
    }
  }
  return out;
}

Result<Path> decoded_example_file(const Path& project, std::string_view slug) {
  const Path cache = decoded_example_path(project, slug);
  struct stat info {};
  // lstat does not follow a link, so a link under this name counts as no cache. The type is tested
  // before the header is read, since opening a FIFO could block. Only the header is looked at, so
  // damaged samples further on do not cause a new decode.
  if (::lstat(cache.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      audio::read_wav_header(cache.string())) {
    return cache;
  }
  std::optional<ExampleEntry> example = load_example_notes(project, slug);
  if (!example) return fail(ErrorKind::not_found, "no such example");
  const std::string& original = example->notes.original;
  // The name comes from the notes, so it is checked before it becomes part of a path; a name that
  // does not fit is reported as the cache file being absent.
  if (!is_stored_audio_name(original, slug)) {
    return fs::save_failure(project, cache, fs::os_error(ENOENT), fs::FileUse::read);
  }
  const Path stored = examples_folder(project) / original;
  auto decoded = audio::decode_audio_file(stored.string());
  if (!decoded) return fs::save_failure(project, stored, std::move(decoded).error(), fs::FileUse::read);
  if (Result<Path> folder = fs::own_folder(examples_folder(project), ".decoded"); !folder) {
    return fs::save_failure(project, cache.parent_path(), std::move(folder).error(), fs::FileUse::write);
  }
  // Whatever stood under the name (a FIFO, a link) is replaced, never
  // written through.
  if (Status written = audio::write_wav_file(cache.string(), decoded->sample_rate, decoded->samples);
      !written) {
    return fs::save_failure(project, cache, std::move(written).error(), fs::FileUse::write);
  }
  return cache;
}

}  // namespace sorvani::examples
