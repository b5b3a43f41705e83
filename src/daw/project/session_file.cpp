#include "daw/project/session_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/fs/fs.h"
#include "records/session.h"

namespace sorvani::project {
namespace {

// A session file this large was not written by the studio; refusing it
// keeps a stray file from being read into memory whole.
constexpr std::uint64_t kSessionReadLimit = 64ull << 20;

constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxFrames - b ? kMaxFrames : a + b;
}

std::uint64_t tail_frames(const Session& session) {
  const double tail = std::max(session.tail_seconds, 0.0) * session.sample_rate;
  if (std::isnan(tail)) return 0;
  // 2^64 is the first double that no longer fits.
  if (tail >= 18446744073709551616.0) return kMaxFrames;
  return static_cast<std::uint64_t>(tail);
}

}  // namespace

Path session_file(const Path& dir) { return dir / std::string(kSessionFileName); }


std::string project_name(const Path& dir) {
  // "projects/demo/" names demo as well.
  const Path trimmed = dir.has_filename() ? dir : dir.parent_path();
  if (!trimmed.has_filename()) return "";
  return fs::display(trimmed.filename());
}

Result<Session> load_session(const Path& dir) {
  const Path file = session_file(dir);
  auto text = fs::read_text_file(file, kSessionReadLimit);
  if (!text) return Error(fs::display(file) + ": " + text.error().message);
  auto session = read_json_text<Session>(*text);
  if (!session) return Error("session.json: " + session.error().text());
  return std::move(session).value();
}

std::vector<Clip> track_clips_sorted(const Track& track) {
  if (track.clips.empty()) return {Clip{track.offset, 0, track.frames}};
  std::vector<Clip> clips = track.clips;
  std::stable_sort(clips.begin(), clips.end(),
                   [](const Clip& a, const Clip& b) { return a.start < b.start; });
  return clips;
}

std::uint64_t session_length_frames(const Session& session) {
  std::uint64_t end = 0;
  for (const Track& track : session.tracks) {
    for (const Clip& clip : track_clips_sorted(track)) {
      end = std::max(end, saturating_add(clip.start, clip.length));
    }
  }
  return saturating_add(end, tail_frames(session));
}

}  // namespace sorvani::project
