#include "studio/tags/service.h"

#include "records/session.h"

#include <utility>

#include "base/fs/fs.h"
#include "daw/arrange/arrangement_file.h"
#include "studio/tags/build_turn.h"
#include "studio/tags/deposits.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/tag_texts.h"
#include "studio/tags/words.h"

namespace sorvani::tags {

json::Value::Object built_members(const Graph& graph) {
  json::Value::Object members;
  members.emplace("note", graph.note ? json::Value(*graph.note) : json::Value(nullptr));
  members.emplace("stats", to_json_value(graph.stats));
  return members;
}

BuildOutcome tag_build_job(const std::filesystem::path& project, const Session& session,
                           const BuildOptions& options) {
  const Arrangement arrangement = arrange::load_arrangement(project).value_or(Arrangement{});
  const BuildTurn turn = wait_for_build_turn(project);
  BuildOutcome outcome{build_tag_graph(project, session, arrangement, options), std::nullopt};
  if (Status saved = save_tag_graph(project, outcome.graph); !saved) {
    outcome.save_error = saved.error().one_line();
    outcome.graph.note = unsaved_graph_note(outcome.graph.note, *outcome.save_error);
  }
  return outcome;
}

Result<Deposit> deposit_words(const std::filesystem::path& project, const DepositRequest& request) {
  std::vector<std::string> words = words_of(request.words);
  if (words.empty()) return fail(ErrorKind::refused, std::string(kNoWordsToDeposit));
  if (std::optional<Graph> graph = load_tag_graph(project)) {
    bool known = false;
    for (const Entity& entity : graph->entities) known = known || entity.id == request.entity;
    if (!known) return fail(ErrorKind::not_found, "no entity " + request.entity);
  }
  Result<Deposit> appended =
      append_deposit(project, request.entity, std::move(words), request.retract ? "retract" : "user");
  if (!appended) {
    std::string failure = appended.error().one_line();
    return fail(fs::told_failure_kind(failure), std::move(failure));
  }
  return appended;
}

}  // namespace sorvani::tags
