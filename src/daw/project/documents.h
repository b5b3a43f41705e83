#pragma once
// The documents of a project folder that the studio owns, each with its
// one store: the project's session.json (the open project's goes through
// its session store, which saves through this one), a render's record
// (bounces/<revision>/render.json), its curves (frames.json), the copy of
// the session it rendered (bounces/<revision>/session.json), the last
// arrangement's record (.cache/arrangement.json), a plan render's account
// (bounces/plans/<slug>/plan.json) and the tag graph
// (.sorvani/tags/graph.json). Renders write them, the lists and the file
// routes read and replace them, and all go through these stores.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/fs/document_owners.h"
#include "base/fs/document_store.h"
#include "base/json/value.h"
#include "records/arrangement.h"
#include "records/render_report.h"
#include "records/session_fwd.h"

namespace sorvani {
struct Graph;
}  // namespace sorvani

namespace sorvani::project {

using Path = std::filesystem::path;

// The curves of a render, kept as the text the render wrote: an object.
struct FramesText {
  std::string text;
};

// <project>/session.json of a project no studio holds open (a
// subcommand's, a new project's): pretty, read and validated as the
// session store would take it.
fs::DocumentStore<Session>& session_file_store();
fs::DocumentStore<RenderReport>& render_report_store();
fs::DocumentStore<FramesText>& frames_store();
fs::DocumentStore<Session>& session_copy_store();
// .cache/arrangement.json: compact, as the arrangement wrote it.
fs::DocumentStore<Arrangement>& arrangement_store();
// .sorvani/tags/graph.json: one compact object, no final line break.
fs::DocumentStore<Graph>& tag_graph_store();
// bounces/plans/<slug>/plan.json: one object, pretty-printed.
fs::DocumentStore<json::Value>& plan_account_store();

class SessionStore;

// Registers every store above with the path it owns in a project folder;
// session.json goes through `open` (when given) while it is the open
// project's.
void own_project_documents(fs::DocumentOwners& owners, std::shared_ptr<SessionStore> open);

}  // namespace sorvani::project
