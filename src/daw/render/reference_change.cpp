// What the reference's routes take from and give to the session: the
// analysis it asks for, and the change that sets or clears its reference.

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text/text.h"
#include "daw/import/wav_probe.h"
#include "daw/render/reference.h"
#include "records/session.h"

namespace sorvani::render {
namespace {

// Frames at the session's rate, cut toward zero; negative times count as
// 0 and times past the 64-bit range as its end.
std::uint64_t offset_frames(double seconds, std::uint32_t sample_rate) {
  const double frames = std::max(seconds, 0.0) * static_cast<double>(sample_rate);
  if (!(frames > 0.0)) return 0;
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// The reference a path names, from its WAV header.
Result<Reference> probe_reference(const std::string& path, double offset_seconds,
                                  std::uint32_t session_rate) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return fail(path + ": not a regular file");
  }
  auto probe = import::probe_wav_file(path);
  if (!probe) return fail(path + ": " + probe.error().message);
  Reference reference;
  const std::filesystem::path as_path(path);
  const std::string stem = as_path.has_filename() ? as_path.stem().string() : std::string();
  reference.name = !stem.empty() && text::is_valid_utf8(stem) ? stem : "reference";
  reference.file = path;
  reference.offset = offset_frames(offset_seconds, session_rate);
  reference.frames = probe->frames;
  reference.channels = probe->channels;
  reference.sample_rate = probe->sample_rate;
  return reference;
}

}  // namespace

std::optional<ReferenceAnalysis> reference_analysis(const std::filesystem::path& dir,
                                                    const Session& session) {
  if (!session.reference) return std::nullopt;
  return ReferenceAnalysis{dir, *session.reference, session.tempo};
}

project::SessionChange reference_change(std::optional<std::string> path, double offset_seconds) {
  return [path = std::move(path), offset_seconds](Session& session) -> Status {
    if (!path) {
      session.reference.reset();
      return ok_status();
    }
    auto reference = probe_reference(*path, offset_seconds, session.sample_rate);
    if (!reference) return std::move(reference).error();
    session.reference = std::move(reference).value();
    return ok_status();
  };
}

}  // namespace sorvani::render
