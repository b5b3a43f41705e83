#pragma once
// The audio files a session names, for code that hands one to a reader or
// a reply (media, peaks) and reads nothing else of the session.

#include <optional>
#include <string>
#include <string_view>

#include "records/session_fwd.h"

namespace sorvani {

// The file of the track `id`; none when the session has no such track.
std::optional<std::string> track_file(const Session& session, std::string_view id);

// The reference master's file; none when the session has no reference.
std::optional<std::string> reference_file(const Session& session);

}  // namespace sorvani
