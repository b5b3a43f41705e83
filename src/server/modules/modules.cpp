#include "server/modules/modules.h"

#include <utility>

#include "assist/assistant.h"
#include "assist/routes/assist_routes.h"
#include "compose/routes/routes.h"
#include "daw/arrange/arrange_state.h"
#include "daw/arrange/routes/arrange_routes.h"
#include "base/fs/document_owners.h"
#include "daw/examples/notes.h"
#include "daw/examples/routes/examples_routes.h"
#include "daw/files/routes/routes.h"
#include "daw/import/routes/import_routes.h"
#include "daw/pad/pad_state.h"
#include "daw/pad/routes/pad_routes.h"
#include "daw/plan/routes/plan_routes.h"
#include "daw/project/documents.h"
#include "daw/project/routes/session_routes.h"
#include "daw/render/render_state.h"
#include "daw/render/routes/render_routes.h"
#include "graph/routes/graph_routes.h"
#include "integrations/clap_host/routes/clap_host_routes.h"
#include "integrations/fl_link/routes/fl_link_routes.h"
#include "integrations/touchpad/routes/touchpad_routes.h"
#include "integrations/touchpad/touchpad_state.h"
#include "lang/routes/routes.h"
#include "lunvik/live/routes/live_routes.h"
#include "lunvik/live/set_documents.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_play/routes/live_play_routes.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_state.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/midi/routes/midi_routes.h"
#include "lunvik/midi/settings_store.h"
#include "lunvik/set_render/routes/set_render_routes.h"
#include "lunvik/set_tracks/routes/set_tracks_routes.h"
#include "lunvik/set_tracks/set_tracks_state.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/routes/kernel_routes.h"
#include "server/state/helpers.h"
#include "server/web/web_ui.h"
#include "studio/observe/routes/observe_routes.h"
#include "studio/routes/studio_routes.h"
#include "studio/tags/routes/tags_routes.h"
#include "studio/tags/tags_state.h"

namespace sorvani::modules {
namespace {

using boost::asio::awaitable;
using server::AppState;
using KernelRoutes = void (*)(http::Router&, std::shared_ptr<kernel::KernelState>);
using AppRoutes = void (*)(http::Router&, std::shared_ptr<AppState>);

// The subsystems on the kernel router, each behind its token check and CORS.
constexpr KernelRoutes kKernelModules[] = {
    kernel::add_kernel_routes,
    lang::add_lang_routes,
    compose::add_compose_routes,
    graph::add_graph_routes,
    observe::add_observe_routes,
    clap_host::add_clap_host_routes,
    fl_link::add_fl_link_routes,
};

// A subsystem of the browser API: the state it keeps in the studio state
// (none when it keeps nothing), its routes, and the work it starts once the
// studio serves (none when it starts nothing). The studio routes read the
// assistant's provider table and whether a render runs.
struct AppModule {
  void (*add_state)(AppState&);
  AppRoutes add_routes;
  async::TaskHandle (*start)(std::shared_ptr<AppState>) = nullptr;
};

// The start-up may have made the state already (the assistant, from the
// keys it found); otherwise it starts empty.
template <class T>
void keep_state(AppState& state) {
  if (!state.subsystems.find<T>()) state.subsystems.add(std::make_shared<T>());
}

constexpr AppModule kAppModules[] = {
    {keep_state<assist::AssistantState>, studio::add_studio_routes},
    {nullptr, assist::add_assist_routes, assist::start_distinctions_after_renders},
    {nullptr, project::add_project_routes},
    {nullptr, import::add_import_routes},
    {nullptr, files::add_files_routes},
    {keep_state<render::RenderState>, render::add_render_routes, render::start_reference_warm_up},
    {keep_state<pad::PadState>, pad::add_pad_routes},
    {keep_state<arrange::ArrangeState>, arrange::add_arrange_routes},
    {nullptr, examples::add_examples_routes},
    {keep_state<tags::TagsState>, tags::add_tags_routes},
    {nullptr, plan::add_plan_routes},
    // Before the set's own states: the set routes ask the live session.
    {live_play::make_live_play_states, live_play::add_live_play_routes},
    {live_session::make_live_session_states, live_session::add_live_session_routes},
    {live_join::make_live_join_states, live_join::add_live_join_routes,
     live_join::start_resuming_live_session},
    {live::make_live_states, live::add_live_routes, live::start_restoring_last_set},
    {keep_state<set_tracks::SetTracksState>, set_tracks::add_set_tracks_routes},
    {nullptr, set_render::add_set_render_routes},
    {keep_state<touchpad::TouchpadState>, touchpad::add_touchpad_routes},
    {midi::make_midi_states, midi::add_midi_routes},
};

// Every store that owns documents, with the paths it owns, in the one
// registry the file routes ask (DocumentOwners). The stores that keep their
// documents only on disk first; under them, the states that also hold
// theirs in memory (the open session, the open set).
void own_disk_documents(fs::DocumentOwners& owners) {
  project::own_project_documents(owners, nullptr);
  examples::own_example_documents(owners);
  midi::own_midi_documents(owners);
}

void own_documents(AppState& state) {
  fs::DocumentOwners& owners = *state.documents;
  own_disk_documents(owners);
  project::own_project_documents(owners, state.project);
  live::own_set_documents(owners, state.subsystems.share<live::SetStore>());
  std::shared_ptr<live_session::LiveState> live = state.subsystems.share<live_session::LiveState>();
  live_session::own_live_documents(owners, live, live->files);
}

awaitable<http::Response> web_fallback(http::Request& request) {
  co_return server::serve_web_ui(request);
}

}  // namespace

std::shared_ptr<AppState> make_app_state(server::AppStateOptions options) {
  auto state = std::make_shared<AppState>(std::move(options));
  for (const AppModule& module : kAppModules) {
    if (module.add_state) module.add_state(*state);
  }
  own_documents(*state);
  return state;
}

void own_kernel_documents(kernel::KernelState& state) { own_disk_documents(*state.documents); }

http::Router build_kernel_router(std::shared_ptr<kernel::KernelState> state) {
  http::Router router;
  for (const KernelRoutes add : kKernelModules) add(router, state);
  router.token_check([state](const http::Request& request) -> std::optional<http::Response> {
    if (kernel::check_kernel_bearer(request.headers, state->token)) return std::nullopt;
    return kernel::unauthorized_response();
  });
  router.cors();
  return router;
}

http::Router build_app_router(std::shared_ptr<AppState> state) {
  http::Router router;
  router.token_check(server::app_token_check(state));
  for (const AppModule& module : kAppModules) {
    if (module.add_routes) module.add_routes(router, state);
  }
  // The interface's files are public on the loopback port: the page reads
  // its token from its own address.
  router.fallback(http::open_access(http::Endpoint(web_fallback)));
  return router;
}

void start_app_work(std::shared_ptr<AppState> state) {
  for (const AppModule& module : kAppModules) {
    if (module.start) module.start(state);
  }
}

}  // namespace sorvani::modules
