#pragma once
// The session validator: what a session must hold before the studio takes
// it as a project's mix. The reader accepts any well-formed document; this
// refuses the values that would make later work fail or run away: a sample
// rate or tempo no audio engine runs at, numbers that are not finite, track
// and bus ids that are missing, repeated or unsafe as file names (renders
// name their bounce files after them), lengths or tails far beyond any
// song, and more tracks, buses or inserts (dsp::insert_load_problem) than
// a render can hold. The first problem found is the refusal, worded for
// the producer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani::project {

inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 768000;
inline constexpr double kMinTempo = 20.0;
inline constexpr double kMaxTempo = 999.0;
inline constexpr double kMaxTailSeconds = 3600.0;
// Any frame position or length of the session stays within a day of audio.
inline constexpr std::uint64_t kMaxSessionSeconds = 24 * 3600;
inline constexpr std::uint32_t kMaxBar = 100000;
inline constexpr std::size_t kMaxIdLength = 64;
// The most tracks and buses a session holds. Large real sessions stay well
// inside them: a film or orchestral template runs to about a thousand
// tracks, desktop studios cap theirs near there (Logic Pro at 1,000 audio
// tracks, Pro Tools Studio at 512), and FL Studio, whose stems the studio
// imports, mixes on 125 inserts. Each track costs a render its voice and
// strip, so a session past them could take gigabytes to render.
inline constexpr std::size_t kMostTracks = 1024;
inline constexpr std::size_t kMostBuses = 256;

// ASCII letters, digits, '-', '_' and '.', 1 to 64 characters, not
// beginning with '.': safe to join to a folder as part of a file name.
bool is_safe_id(std::string_view id);

// The ids of the session's tracks, in their order.
std::vector<std::string> track_ids(const Session& session);

// Nothing when the session may be stored; else the first problem.
Status validate_session(const Session& session);

// Nothing unless `changed` is refused while `session`, the one it was made
// from, is not: for work that must know before it writes files (a print's
// audio) whether its change would be the one the store refuses.
Status check_session_change(const Session& session, const Session& changed);

// The session in <dir>, read and validated: every place that opens a project
// takes it through here, so none opens a session the others would refuse.
// Failures are those of load_session, or "session.json: <problem>".
Result<Session> load_checked_session(const std::filesystem::path& dir);

struct Project;

// The project in <dir>, named after its folder, with its session taken
// through load_checked_session.
Result<Project> load_checked_project(const std::filesystem::path& dir);

}  // namespace sorvani::project
