#pragma once
// `sorvani tags PROJECT [--resolve WORDS]`: builds the project's tag graph
// (ruvo over its parts), saves it, and prints its figures and its largest
// concepts; with --resolve, what the words resolve to. Resolving here
// records nothing.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/tag_graph.h"
#include "studio/tags/build.h"
#include "studio/tags/resolution.h"

namespace sorvani::app {

Status run_tags_command(const std::filesystem::path& project, const std::optional<std::string>& resolve,
                        const tags::BuildOptions& options, std::FILE* out = stdout);

// The summary line, the note line (when the graph has a note) and a line
// for each of the 25 largest concepts of two parts or more, each without
// its line end.
std::vector<std::string> tag_graph_lines(const Graph& graph);

// The resolve line, a line per invoked probe, per member of the class and
// per contested class.
std::vector<std::string> resolution_lines(std::string_view words, const tags::Determination& determination);

}  // namespace sorvani::app
