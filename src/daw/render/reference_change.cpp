// What the reference's routes take from and give to the session: the
// analysis it asks for, and the change that sets or clears its reference.

#include <algorithm>
#include <limits>
#include <utility>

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

}  // namespace

std::optional<ReferenceAnalysis> reference_analysis(const std::filesystem::path& dir,
                                                    const Session& session) {
  if (!session.reference) return std::nullopt;
  return ReferenceAnalysis{dir, *session.reference, session.tempo};
}

ReferenceAnalysis reference_reading(const std::filesystem::path& dir, const Session& session) {
  return ReferenceAnalysis{dir, Reference{}, session.tempo};
}

project::SessionChange reference_change(std::optional<Reference> reference, double offset_seconds) {
  return [reference = std::move(reference), offset_seconds](Session& session) -> Status {
    if (!reference) {
      session.reference.reset();
      return ok_status();
    }
    session.reference = *reference;
    session.reference->offset = offset_frames(offset_seconds, session.sample_rate);
    return ok_status();
  };
}

}  // namespace sorvani::render
