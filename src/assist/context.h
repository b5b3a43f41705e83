#pragma once
// What the model is told about the open project on every chat: the
// session's buses, master and tracks with their strips and where each
// plays, the song's form, the tag graph's summary, the latest render with
// its margins, and the reference master. Read from disk every time, so
// the model sees the project as it is now. Blocking: run it on the
// blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/clip.h"
#include "records/measurement.h"
#include "records/session_fwd.h"

namespace sorvani {
struct Strip;
}

namespace sorvani::assist {

inline constexpr std::string_view kNoProjectOpen = "No project is open.";

// "gain -3.0 dB, pan +0.00, muted, inserts [0:eq, 1:compressor(bypassed)]".
std::string describe_track_chain(const Strip& strip);

// Everything up to the reference: the session, the tag graph, the latest
// render and its margins against the project's keltra programs.
std::string build_studio_context(std::string_view project_name,
                                 const std::filesystem::path& project_dir, const Session& session);

// The reference part, appended after the rest; "No reference master is
// set." when there is none.
std::string reference_context(const std::optional<Reference>& reference,
                              const std::vector<Measurement>& measurements);

// The system message's text: the instructions, the keltra operator
// reference, the studio now, and what the user's editor shows.
std::string chat_system_text(std::string_view operator_reference, std::string_view studio,
                             std::string_view editor_context);

}  // namespace sorvani::assist
