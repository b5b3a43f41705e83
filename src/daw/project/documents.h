#pragma once
// The documents of a project folder that the studio owns beside the open
// session, each with its one store: a render's record
// (bounces/<revision>/render.json), its curves (frames.json), the copy of
// the session it rendered (bounces/<revision>/session.json) and the last
// arrangement's record (.cache/arrangement.json), and a plan render's
// account (bounces/plans/<slug>/plan.json). Renders write
// them, the lists and the project file route read and replace them, and all
// go through these stores. The tag graph's .sorvani/tags/graph.json has its
// store here too, so the file route sends it through the same check.

#include <filesystem>
#include <string_view>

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

fs::DocumentStore<RenderReport>& render_report_store();
fs::DocumentStore<FramesText>& frames_store();
fs::DocumentStore<Session>& session_copy_store();
// .cache/arrangement.json: compact, as the arrangement wrote it.
fs::DocumentStore<Arrangement>& arrangement_store();
// .sorvani/tags/graph.json: one compact object, no final line break.
fs::DocumentStore<Graph>& tag_graph_store();
// bounces/plans/<slug>/plan.json: one object, pretty-printed.
fs::DocumentStore<json::Value>& plan_account_store();

// The store of the document at `relative` (a canonical path inside the
// project, relative to it) when the studio owns one there; none for a file
// of the producer's own. The open session.json has its own store.
fs::TextDocumentStore* owned_project_document(const Path& relative);

}  // namespace sorvani::project
