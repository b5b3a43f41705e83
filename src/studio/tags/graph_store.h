#pragma once
// Where a project's tag graph lives and how it is saved and loaded:
// `<project>/.sorvani/tags/graph.json`, one compact JSON object without a
// final line break, replaced whole by each build through its one store (a
// temporary file beside it, then a rename), so a reader sees the old graph
// or the new one, never a part.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/error/error.h"
#include "records/tag_graph.h"

namespace sorvani::tags {

using Path = std::filesystem::path;

// <project>/.sorvani/tags; builds the path only.
Path tags_folder(const Path& project);
// <project>/.sorvani/tags/graph.json.
Path graph_file(const Path& project);

// Creates the tags folder when missing and replaces graph.json with the
// graph. Fails with the system's text ("No space left on device (os error
// 28)"); the graph in memory and the file on disk are then as they were.
Status save_tag_graph(const Path& project, const Graph& graph);

// The saved graph; none when the project has no graph. A graph.json that
// exists but does not read (cut short, not a graph, not a regular file) is
// moved aside as "graph.json.unreadable-<seconds>" with a log line, so the
// next build cannot overwrite it unread; it too gives none.
std::optional<Graph> load_tag_graph(const Path& project);

// The same graph, shared: a graph read once is kept until graph.json
// changes (another file under the name, another size or time), so a phrase
// resolved against a large graph does not parse it again. Null when
// load_tag_graph would give none.
std::shared_ptr<const Graph> shared_tag_graph(const Path& project);

}  // namespace sorvani::tags
