#pragma once
// The notes a build leaves in a graph that lacks ruvo's results, and the
// note of a graph that could not be saved. Browsers, events and the
// command line show them as they are.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sorvani::tags {

inline constexpr std::string_view kRuvoNotFound =
    "ruvo was not found (on PATH, in ~/.cargo/bin, or beside the studio), so the graph has the "
    "entities and their words but no witnessed values or concepts";
inline constexpr std::string_view kReportUnreadable =
    "ruvo ran but its report.json could not be read";

// "ruvo could not be started: <the system's reason>".
std::string ruvo_not_started_note(std::string_view reason);
// "ruvo failed: <the last line of its standard error>".
std::string ruvo_failed_note(std::string_view last_line);
// "ruvo failed: it did not finish within <n> seconds and was stopped".
std::string ruvo_stopped_note(std::chrono::milliseconds limit);

// A graph whose save failed says so in its note, after what the note said
// already: "graph.json could not be saved: <reason>", joined to an earlier
// note by "; ".
std::string unsaved_graph_note(const std::optional<std::string>& note, std::string_view reason);

}  // namespace sorvani::tags
