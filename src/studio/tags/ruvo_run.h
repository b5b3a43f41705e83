#pragma once
// Finding and running the understanding tool `ruvo` over a build's corpus.
//
// The run is bounded: ruvo gets kRuvoTimeLimit (five minutes; a lexical run
// of 5,000 parts, the most it accepts, takes seconds here), after which it
// and everything in its process group are killed. Only the last
// kStderrKept bytes of its standard error are kept (its complaint is at
// the end), its standard output goes to /dev/null, and a report.json over
// kReportCeiling bytes is not read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fs/fs.h"
#include "base/json/value.h"

namespace sorvani::tags {

inline constexpr std::chrono::seconds kRuvoTimeLimit{300};
inline constexpr std::size_t kStderrKept = 64 * 1024;
inline constexpr std::uint64_t kReportCeiling = 256ull * 1024 * 1024;
// The longest line of ruvo's complaint a note repeats; longer ones are cut
// and end in "…".
inline constexpr std::size_t kNoteLineBytes = 400;

// Where ruvo may be, as the environment of the studio gives it.
struct ToolPlaces {
  std::optional<std::string> path;                  // $PATH
  std::optional<std::string> home;                  // $HOME
  std::optional<std::filesystem::path> own_folder;  // the folder of the running program
};

// The places of this process: PATH and HOME, and the folder of
// /proc/self/exe.
ToolPlaces tool_places_from_process();

// The first of: each absolute folder of PATH (split on ":"; empty and
// relative entries are passed over, so the working folder never supplies
// the tool), then $HOME/.cargo/bin, then the program's own folder, that
// holds a regular file (links followed) named "ruvo".
std::optional<std::filesystem::path> find_ruvo(const ToolPlaces& places);

// How a run of ruvo ended.
struct RuvoRun {
  // None when ruvo exited with status 0; otherwise the graph's note.
  std::optional<std::string> note;
  double seconds = 0.0;  // how long the child ran
};

struct RuvoLimits {
  std::chrono::milliseconds time_limit = kRuvoTimeLimit;
};

// Runs `program run <corpus> --generator lexical --ext md --budget 400
// --max-entities 5000 --out <out>` from an argument list, stdin and stdout
// on /dev/null, and waits for it within the time limit. ruvo writes its
// outputs by path, in a process of its own: `out` is the folder open
// beneath the project, which ruvo keeps and is named as its descriptor
// (process::passed_folder_path()), so whatever link is swapped into the
// folder's path while ruvo runs, its files land in that folder.
RuvoRun run_ruvo(const std::filesystem::path& program, const std::filesystem::path& corpus,
                 const fs::Descriptor& out, const RuvoLimits& limits = {});

// The last line of a child's standard error ("" when there is none),
// decoded as UTF-8 with U+FFFD for what is not, cut to kNoteLineBytes.
std::string last_error_line(std::string_view err);

// report.json of the folder `out` (open) parsed; none when it is missing,
// a link, not a regular file, over the ceiling, unreadable or not JSON.
std::optional<json::Value> read_ruvo_report(const fs::Descriptor& out,
                                           std::uint64_t ceiling = kReportCeiling);

}  // namespace sorvani::tags
