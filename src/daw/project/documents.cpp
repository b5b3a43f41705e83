#include "daw/project/documents.h"

#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "daw/project/folders.h"
#include "records/session.h"
#include "records/tag_graph.h"

namespace sorvani::project {
namespace {

// Records and curves are written by the studio and are nowhere near this
// large; a bigger file under their name is not one of them.
constexpr std::uint64_t kRecordReadLimit = 16ull << 20;
constexpr std::uint64_t kFramesReadLimit = 512ull << 20;

template <class T>
Result<T> read_record(std::string_view bytes) {
  auto value = read_json_bytes<T>(bytes);
  if (!value) return Error(value.error().text());
  return std::move(value).value();
}

Result<Graph> read_graph(std::string_view bytes) {
  auto graph = read_json_text<Graph>(bytes);
  if (!graph) return Error(graph.error().text());
  return std::move(graph).value();
}

Result<FramesText> read_frames(std::string_view bytes) {
  auto value = json::parse_value(bytes);
  if (!value) return Error(value.error().text());
  if (value.value().kind() != json::Value::Kind::Object) return Error("expected an object of curves");
  return FramesText{std::string(bytes)};
}

Result<json::Value> read_plan_account(std::string_view bytes) {
  auto value = json::parse_value(bytes);
  if (!value) return Error(value.error().text());
  if (value.value().kind() != json::Value::Kind::Object) return Error("expected the object of a plan render");
  return std::move(value).value();
}

// The names of a relative path, in order.
std::vector<std::string> names_of(const Path& relative) {
  std::vector<std::string> names;
  for (const Path& name : relative) names.push_back(name.string());
  return names;
}

}  // namespace

fs::DocumentStore<RenderReport>& render_report_store() {
  static fs::DocumentStore<RenderReport> store({
      .name = "render.json",
      .read_limit = kRecordReadLimit,
      .read = read_record<RenderReport>,
      .write = [](const RenderReport& report) { return write_json_pretty(report); },
      .write_options = {},
  });
  return store;
}

fs::DocumentStore<FramesText>& frames_store() {
  static fs::DocumentStore<FramesText> store({
      .name = "frames.json",
      .read_limit = kFramesReadLimit,
      .read = read_frames,
      .write = [](const FramesText& frames) { return frames.text; },
      .write_options = {},
  });
  return store;
}

fs::DocumentStore<Session>& session_copy_store() {
  static fs::DocumentStore<Session> store({
      .name = "session.json",
      .read_limit = kRecordReadLimit,
      .read = read_record<Session>,
      .write = [](const Session& session) { return write_json_compact(session); },
      .write_options = {},
  });
  return store;
}

fs::DocumentStore<Arrangement>& arrangement_store() {
  // Every bar of every stem is in it: a long song of many stems runs to a
  // few megabytes, far below this.
  static fs::DocumentStore<Arrangement> store({
      .name = "arrangement.json",
      .read_limit = 256ull << 20,
      .read = read_record<Arrangement>,
      .write = [](const Arrangement& arrangement) { return write_json_compact(arrangement); },
      .write_options = {},
  });
  return store;
}

fs::DocumentStore<Graph>& tag_graph_store() {
  // Five thousand entities with their words and values come to a few
  // megabytes; a file far larger under this name is not a graph.
  static fs::DocumentStore<Graph> store({
      .name = "graph.json",
      .read_limit = 64ull << 20,
      .read = read_graph,
      .write = [](const Graph& graph) { return write_json_compact(graph); },
      .write_options = {},
  });
  return store;
}

fs::DocumentStore<json::Value>& plan_account_store() {
  // A plan's passes with their changes and measurements: kilobytes each.
  static fs::DocumentStore<json::Value> store({
      .name = "plan.json",
      .read_limit = kRecordReadLimit,
      .read = read_plan_account,
      .write = [](const json::Value& account) { return json::write_value_pretty(account); },
      .write_options = {},
  });
  return store;
}

fs::TextDocumentStore* owned_project_document(const Path& relative) {
  const std::vector<std::string> names = names_of(relative);
  if (names.size() == 4 && names[0] == "bounces" && names[1] == "plans" && names[3] == "plan.json") {
    return &plan_account_store();
  }
  if (names.size() == 2 && names[0] == ".cache" && names[1] == "arrangement.json") {
    return &arrangement_store();
  }
  if (names.size() == 3 && names[0] == ".sorvani" && names[1] == "tags" && names[2] == "graph.json") {
    return &tag_graph_store();
  }
  if (names.size() != 3 || names[0] != "bounces" || !revision_number(names[1])) return nullptr;
  if (names[2] == "render.json") return &render_report_store();
  if (names[2] == "frames.json") return &frames_store();
  if (names[2] == "session.json") return &session_copy_store();
  return nullptr;
}

}  // namespace sorvani::project
