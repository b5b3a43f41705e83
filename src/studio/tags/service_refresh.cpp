// The tag refresh: the open project's graph rebuilt by the build job on the
// blocking pool, under the studio's job runner.
#include <memory>
#include <optional>
#include <utility>

#include "base/async/blocking.h"
#include "daw/project/session_change.h"
#include "daw/project/session_store.h"
#include "studio/tags/service.h"
#include "studio/tags/tags_state.h"

namespace sorvani::tags {
namespace {

using boost::asio::awaitable;

awaitable<Result<json::Value::Object>> tag_build_body(project::Project open, BuildOptions options,
                                                      std::shared_ptr<std::optional<BuildOutcome>> slot) {
  auto job = [open = std::move(open), options = std::move(options)] {
    return tag_build_job(open.dir, *open.session, options);
  };
  Result<BuildOutcome> built = co_await async::spawn_blocking(std::move(job));
  if (!built) co_return std::move(built).error();
  json::Value::Object members = built_members(built->graph);
  *slot = std::move(built).value();
  co_return members;
}

}  // namespace

awaitable<Result<BuildOutcome>> refresh_open_project_tags(project::SessionStore& project,
                                                          const TagsState& tags, TagBuildRunner run) {
  std::optional<project::Project> open = co_await project.snapshot();
  if (!open) co_return fail(ErrorKind::conflict, std::string(project::kNoProjectOpen));
  BuildOptions options = tags.build;
  auto slot = std::make_shared<std::optional<BuildOutcome>>();
  TagBuildBody body = [open = std::move(*open), options = std::move(options), slot] {
    return tag_build_body(open, options, slot);
  };
  Result<json::Value::Object> outcome = co_await run(std::move(body));
  if (!outcome) co_return std::move(outcome).error();
  if (!*slot) co_return fail(ErrorKind::internal, "the tag build ended without a graph");
  co_return std::move(**slot);
}

}  // namespace sorvani::tags
