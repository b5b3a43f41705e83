#include "studio/tags/build.h"

#include "records/session.h"

#include <chrono>

#include "base/fs/beneath.h"
#include "base/fs/fs.h"
#include "studio/tags/corpus.h"
#include "studio/tags/deposits.h"
#include "studio/tags/entities.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/report_map.h"
#include "studio/tags/tag_texts.h"

namespace sorvani::tags {
namespace {

using Clock = std::chrono::steady_clock;

double build_seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

BuildOptions build_options_from_process() {
  BuildOptions options;
  options.places = tool_places_from_process();
  return options;
}

BuiltGraph build_tag_graph_timed(const std::filesystem::path& project, const Session& session,
                                 const Arrangement& arrangement, const BuildOptions& options) {
  const Clock::time_point start = Clock::now();
  const std::vector<Deposit> deposits = read_deposits(project);
  BuiltGraph built;
  Graph& graph = built.graph;
  graph.entities = project_entities(session, arrangement);
  const std::uint64_t record = merge_deposits(deposits, graph.entities);

  const std::filesystem::path tags = tags_folder(project);
  const CorpusKeys keys = write_corpus(tags, graph.entities, session.sections);
  graph.stats.entities = graph.entities.size();
  graph.stats.record = record;

  const std::optional<std::filesystem::path> program = find_ruvo(options.places);
  if (!program) {
    graph.note = std::string(kRuvoNotFound);
    graph.stats.seconds = build_seconds_since(start);
    return built;
  }
  // ruvo writes its outputs in a program of its own: its folder is made
  // and opened here, beneath the project, so a link left in its way stops
  // the build, and ruvo is handed the open folder itself, so one swapped in
  // while it runs leads none of its files elsewhere.
  Result<fs::Descriptor> out = fs::open_folder(tags / "ruvo", fs::Missing::make);
  if (!out) {
    graph.note = ruvo_not_started_note(fs::save_failure(project, tags / "ruvo", std::move(out).error(),
                                                        fs::FileUse::write).one_line());
    graph.stats.seconds = build_seconds_since(start);
    return built;
  }
  const std::filesystem::path absolute_tags = std::filesystem::absolute(tags);
  const RuvoRun run = run_ruvo(*program, absolute_tags / "corpus", *out, options.limits);
  built.tool_seconds = run.seconds;
  if (run.note) {
    graph.note = run.note;
    return built;
  }
  const std::optional<json::Value> report = read_ruvo_report(*out);
  if (!report) {
    graph.note = std::string(kReportUnreadable);
    return built;
  }
  take_report(*report, ToolKeys(keys), graph);
  graph.stats.seconds = build_seconds_since(start);
  return built;
}

Graph build_tag_graph(const std::filesystem::path& project, const Session& session,
                      const Arrangement& arrangement, const BuildOptions& options) {
  return build_tag_graph_timed(project, session, arrangement, options).graph;
}

}  // namespace sorvani::tags
