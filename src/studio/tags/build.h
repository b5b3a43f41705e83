#pragma once
// Building a project's tag graph: its entities and their words, the
// deposits merged into them, the word corpus written, ruvo run over it and
// its report taken in. A build never fails: whatever goes wrong with ruvo
// or its report ends as a graph that holds the entities with their words
// and deposits, and a note that says what is missing. It does not save
// the graph; its callers do (service.h).

#include <filesystem>

#include "records/arrangement.h"
#include "records/session_fwd.h"
#include "records/tag_graph.h"
#include "studio/tags/ruvo_run.h"

namespace sorvani::tags {

struct BuildOptions {
  ToolPlaces places;  // where ruvo is looked for
  RuvoLimits limits;
};

// The options of this process: its PATH, HOME and own folder, ruvo's
// time limit.
BuildOptions build_options_from_process();

struct BuiltGraph {
  Graph graph;
  double tool_seconds = 0.0;  // of stats.seconds, the time ruvo ran
};

BuiltGraph build_tag_graph_timed(const std::filesystem::path& project, const Session& session,
                                 const Arrangement& arrangement, const BuildOptions& options);

Graph build_tag_graph(const std::filesystem::path& project, const Session& session,
                      const Arrangement& arrangement, const BuildOptions& options);

}  // namespace sorvani::tags
