#pragma once
// The tag graph's use cases, each sequence once; the routes, the refresh
// and the command line call them, and so do the tests. Only the refresh
// awaits (the open project and its build job); the studio runs the others
// on its blocking pool.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "records/session_fwd.h"
#include "records/tag_bodies.h"
#include "records/tag_graph.h"
#include "studio/tags/build.h"
#include "studio/tags/tags_fwd.h"

namespace sorvani::project {
class SessionStore;
}  // namespace sorvani::project

namespace sorvani::tags {

inline constexpr std::string_view kNoTagsYet = "no tags yet";
inline constexpr std::string_view kNoTagsToResolve =
    "no tags yet: arrange the project or build its tags";
inline constexpr std::string_view kNoWordsToDeposit = "no words to deposit";

// A built graph and whether it reached graph.json.
struct BuildOutcome {
  Graph graph;
  // The reason graph.json could not be written; the graph's note then
  // says so too.
  std::optional<std::string> save_error;
};

// The build job: the project's arrangement (or an empty one), the graph
// built in the project's turn and saved. Never fails.
BuildOutcome tag_build_job(const std::filesystem::path& project, const Session& session,
                           const BuildOptions& options);

// How a refresh runs its build: the studio's job runner with the tags'
// events ("building", then "built" or "failed"), which runs the body to its
// end even when nobody waits for it any more, and gives its outcome.
using TagBuildBody = std::function<boost::asio::awaitable<Result<json::Value::Object>>()>;
using TagBuildRunner =
    std::function<boost::asio::awaitable<Result<json::Value::Object>>(TagBuildBody body)>;

// Rebuilds and saves the open project's graph (tag_build_job on the
// blocking pool, under `run`, with the state's build options) and gives
// what was built; fails with "no project open" (conflict) when none is
// open, or with the job's error when it broke off. Builds of one project
// take turns. The tags' routes and the arrangement, whose entities the
// graph follows, call it.
boost::asio::awaitable<Result<BuildOutcome>> refresh_open_project_tags(project::SessionStore& project,
                                                                       const TagsState& tags,
                                                                       TagBuildRunner run);

// What a build's "built" event and the build route's reply carry: "note"
// (null when the graph has none) and "stats", the graph's figures.
json::Value::Object built_members(const Graph& graph);

struct ResolveAnswer {
  json::Value reply;       // {"class", "classes", "determination"}
  bool deposited = false;  // words were recorded: a refresh is due
};

// Resolves the words over the saved graph and, when asked, records what a
// convergent answer taught. Fails (not found) when the project has no
// graph.
Result<ResolveAnswer> resolve_words(const std::filesystem::path& project, const Session& session,
                                    const ResolveRequest& request);

// Splits the words and appends them as one deposit ("user", or "retract").
// Refused when no word remains; not found when a saved graph lacks the
// entity; the disk's failure when the line cannot be appended.
Result<Deposit> deposit_words(const std::filesystem::path& project, const DepositRequest& request);

}  // namespace sorvani::tags
