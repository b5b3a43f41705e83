/*
 * Defines the stores for a project's JSON documents and registers them by path. Each store couples
 * a file name, a size limit for reading, a reader that turns bytes into a value or an error text,
 * and a writer. own_project_documents is where paths meet stores: fixed parts are given as text,
 * variable parts as a predicate. session.json is the special case: given a session store, its
 * saves go through SessionDocuments to that store, and reach the file store directly only when it
 * refuses with NoProject.
 */
#include "daw/project/documents.h"

#include <memory>
#include <utility>

#include "base/json/record.h"
#include "base/json/value.h"
#include "daw/project/folders.h"
#include "daw/project/session_file.h"
#include "daw/project/session_store.h"
#include "daw/project/stored.h"
#include "daw/project/validate.h"
#include "records/session.h"
#include "records/tag_graph.h"

namespace sorvani::project {
namespace {

// Records and curves are written by the studio and are nowhere near this
// large; a bigger file under their name is not one of them.
constexpr std::uint64_t kRecordReadLimit = 16ull << 20;
// 512 MiB, 32 times the limit for records.
constexpr std::uint64_t kFramesReadLimit = 512ull << 20;

// Flattens a parse error to its text, so that the readers built on it fail with a plain message.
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
  // The parse only proves that the text is a JSON object; the original bytes are kept, so a save
  // writes them back unchanged, with their spacing and number forms.
  return FramesText{std::string(bytes)};
}

Result<json::Value> read_plan_account(std::string_view bytes) {
  auto value = json::parse_value(bytes);
  if (!value) return Error(value.error().text());
  // Only the outer shape is checked: an object without passes or slug is accepted.
  if (value.value().kind() != json::Value::Kind::Object) return Error("expected the object of a plan render");
  return std::move(value).value();
}

// Parses first and validates after, so validate_session sees only a session that parsed. The copy
// kept with a render is read without this second step.
Result<Session> read_session_document(std::string_view bytes) {
  Result<Session> session = read_record<Session>(bytes);
  if (!session) return session;
  if (Status valid = validate_session(*session); !valid) return std::move(valid).error();
  return session;
}

// These two predicates stand for the folder level that varies in a path; this one lets a name
// through only if revision_number can read a number from it.
bool is_revision_name(std::string_view name) { return revision_number(name).has_value(); }
bool any_name(std::string_view) { return true; }

// session.json of a project: the open project's through its session store,
// so memory, disk and the browsers stay together; any other project's
// through its file store.
class SessionDocuments final : public fs::TextDocumentStore {
 public:
  explicit SessionDocuments(std::shared_ptr<SessionStore> open) : open_(std::move(open)) {}

  const std::string& name() const override { return session_file_store().name(); }

  fs::DocumentSave save_text(const Path& file, std::string_view text, const fs::SaveCheck& still) override {
    // Carries the caller's refusal out of the lambda, since the session store learns only yes or
    // no from it.
    fs::DocumentSave changed;
    const auto still_as_read = [&still, &changed] {
      // An empty check leaves changed unset, which counts as still as read.
      if (still) changed = still();
      return !changed;
    };
    const Stored stored = open_->replace_text_blocking(file, text, still_as_read);
    if (stored.ok()) return std::nullopt;
    switch (stored.failure->refusal) {
      // The session store has no open project for this file, so the file is saved directly, and
      // the caller's check goes along with it.
      case Refusal::NoProject: return session_file_store().save_text(file, text, still);
      case Refusal::Invalid: return fs::DocumentError{fs::DocumentFault::Unreadable, stored.failure->message};
      // Hands back the very error that still gave, not the session store's message.
      case Refusal::Changed: return changed;
      // Leaves the switch for the NotSaved error below.
      case Refusal::NotSaved: break;
    }
    return fs::DocumentError{fs::DocumentFault::NotSaved, stored.failure->message};
  }

 private:
  std::shared_ptr<SessionStore> open_;
};

}  // namespace

// Built on the first call and shared from then on; C++ lets only one thread build it while others
// wait. The stores below work the same way.
fs::DocumentStore<Session>& session_file_store() {
  // As large as the session loader reads.
  static fs::DocumentStore<Session> store({
      .name = std::string(kSessionFileName),
      .read_limit = 64ull << 20,
      .read = read_session_document,
      .write = [](const Session& session) { return write_json_pretty(session); },
      .write_options = {},
  });
  return store;
}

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

// Bears the same file name as the project's own session.json; the path it is registered under
// tells the two apart.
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

void own_project_documents(fs::DocumentOwners& owners, std::shared_ptr<SessionStore> open) {
  using fs::DocumentRoot;
  if (open) {
    owners.own(DocumentRoot::project, {kSessionFileName},
               std::make_shared<SessionDocuments>(std::move(open)));
  } else {
    // Without a session store, session.json goes straight to its file store.
    owners.own(DocumentRoot::project, {kSessionFileName}, session_file_store());
  }
  owners.own(DocumentRoot::project, {"bounces", is_revision_name, "render.json"}, render_report_store());
  owners.own(DocumentRoot::project, {"bounces", is_revision_name, "frames.json"}, frames_store());
  owners.own(DocumentRoot::project, {"bounces", is_revision_name, kSessionFileName},
             session_copy_store());
  owners.own(DocumentRoot::project, {".cache", "arrangement.json"}, arrangement_store());
  owners.own(DocumentRoot::project, {".sorvani", "tags", "graph.json"}, tag_graph_store());
  // Any folder name is taken at the third level, where the slug stands; the fixed plans part and
  // the fourth level keep this path apart from the revision ones.
  owners.own(DocumentRoot::project, {"bounces", "plans", any_name, "plan.json"}, plan_account_store());
}

}  // namespace sorvani::project
