#include "studio/tags/service.h"

#include <memory>
#include <utility>

#include "studio/tags/deposits.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/resolve.h"
#include "studio/tags/summaries.h"

namespace sorvani::tags {
namespace {

json::Value::Array id_list(const std::vector<std::string>& ids) {
  json::Value::Array items;
  items.reserve(ids.size());
  for (const std::string& id : ids) items.emplace_back(id);
  return items;
}

json::Value determination_value(const Determination& d) {
  json::Value::Object object;
  object.emplace("class", json::Value(id_list(d.class_ids)));
  json::Value::Array classes;
  for (const auto& ids : d.classes) classes.emplace_back(id_list(ids));
  object.emplace("classes", json::Value(std::move(classes)));
  object.emplace("deposited", json::Value(id_list(d.deposited)));
  json::Value::Array probes;
  for (const Probe& probe : d.probes) {
    json::Value::Object p;
    p.emplace("invoked", json::Value(probe.invoked));
    p.emplace("name", json::Value(probe.name));
    p.emplace("reached", json::Value(id_list(probe.reached)));
    probes.emplace_back(std::move(p));
  }
  object.emplace("probes", json::Value(std::move(probes)));
  object.emplace("record", json::Value(d.record));
  object.emplace("state", json::Value(d.state));
  return json::Value(std::move(object));
}

json::Value resolve_reply(const Determination& d, const Graph& graph) {
  json::Value::Object reply;
  reply.emplace("class", json::Value(tag_ids_to_value(d.class_ids, graph)));
  json::Value::Array classes;
  for (const auto& ids : d.classes) classes.emplace_back(tag_ids_to_value(ids, graph));
  reply.emplace("classes", json::Value(std::move(classes)));
  reply.emplace("determination", determination_value(d));
  return json::Value(std::move(reply));
}

Pointer pointer_of(const sorvani::Pointer& body) {
  return Pointer{body.start, body.end, body.tracks, body.entities};
}

}  // namespace

Result<ResolveAnswer> resolve_words(const std::filesystem::path& project, const Session& session,
                                    const ResolveRequest& request) {
  std::shared_ptr<const Graph> graph = shared_tag_graph(project);
  if (!graph) return fail(ErrorKind::not_found, std::string(kNoTagsToResolve));
  Determination determination =
      resolve_phrase(*graph, session, request.words, pointer_of(request.pointer), request.guess);
  if (request.deposit) deposit_resolution(project, graph->entities, determination, request.words);
  ResolveAnswer answer;
  answer.deposited = !determination.deposited.empty();
  answer.reply = resolve_reply(determination, *graph);
  return answer;
}

}  // namespace sorvani::tags
