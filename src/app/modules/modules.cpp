#include "app/modules/modules.h"

#include <utility>

#include "app/modules/leftovers.h"
#include "assist/assistant.h"
#include "assist/keys.h"
#include "assist/routes/assist_routes.h"
#include "compose/routes/routes.h"
#include "daw/arrange/arrange_state.h"
#include "daw/arrange/routes/arrange_routes.h"
#include "base/fs/document_owners.h"
#include "daw/examples/notes.h"
#include "daw/examples/routes/examples_routes.h"
#include "daw/files/files_state.h"
#include "daw/files/routes/routes.h"
#include "daw/import/routes/import_routes.h"
#include "daw/pad/pad_state.h"
#include "daw/pad/routes/pad_routes.h"
#include "daw/project/documents.h"
#include "daw/project/session_store.h"
#include "daw/plan/routes/plan_routes.h"
#include "daw/project/routes/session_routes.h"
#include "daw/render/render_state.h"
#include "daw/render/routes/render_routes.h"
#include "graph/graph_state.h"
#include "graph/routes/graph_routes.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/clap_host/routes/clap_host_routes.h"
#include "integrations/fl_link/fl_link_state.h"
#include "integrations/fl_link/routes/fl_link_routes.h"
#include "integrations/touchpad/routes/touchpad_routes.h"
#include "integrations/ollama/ollama_state.h"
#include "integrations/touchpad/touchpad_state.h"
#include "lang/routes/routes.h"
#include "lunvik/live/live_state.h"
#include "lunvik/live/routes/live_routes.h"
#include "lunvik/live/set_documents.h"
#include "lunvik/live_join/live_join_state.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_play/routes/live_play_routes.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/midi/midi_state.h"
#include "lunvik/midi/routes/midi_routes.h"
#include "lunvik/midi/settings_store.h"
#include "lunvik/peer/peer_state.h"
#include "lunvik/set_render/routes/set_render_routes.h"
#include "lunvik/set_tracks/routes/set_tracks_routes.h"
#include "lunvik/set_tracks/set_tracks_state.h"
#include "server/kernel/bearer.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/routes/kernel_routes.h"
#include "server/state/executor.h"
#include "daw/project/validate.h"
#include "server/state/helpers.h"
#include "server/web/web_ui.h"
#include "studio/observe/observe_state.h"
#include "studio/observe/routes/observe_routes.h"
#include "studio/routes/studio_routes.h"
#include "studio/seed/seed.h"
#include "studio/studio_state.h"
#include "studio/tags/routes/tags_routes.h"
#include "studio/tags/tags_state.h"

namespace sorvani::modules {
namespace {

using boost::asio::awaitable;
using server::AppState;
using kernel::KernelState;

// The runtime graph: the record under the kernel's root unless the start-up
// opened it already.
void keep_graph_state(KernelState& state) {
  state.subsystems.keep<graph::GraphState>([&state] { return graph::open_graph_state(state.root); });
}

void file_states(KernelState& state);

// The subsystems on the kernel router, each behind its token check and CORS.

constexpr KernelModule kKernelModules[] = {
    {.name = "kernel", .add_routes = kernel::add_kernel_routes},
    {.name = "files", .add_states = file_states},
    {.name = "ollama", .add_states = keep_state<ollama::OllamaState>},
    {.name = "lang", .add_routes = lang::add_lang_routes},
    {.name = "compose", .add_routes = compose::add_compose_routes},
    {.name = "graph", .add_states = keep_graph_state, .add_routes = graph::add_graph_routes},
    {.name = "observe", .add_states = keep_state<observe::ObserveState>,
     .add_routes = observe::add_observe_routes},
    {.name = "clap_host", .add_states = keep_state<clap_host::ClapHostState>,
     .add_routes = clap_host::add_clap_host_routes},
    {.name = "fl_link", .add_states = keep_state<fl_link::FlLinkState>,
     .add_routes = fl_link::add_fl_link_routes},
};

// Every module's states registered under its name; the registry's fault,
// when two owners claim one type.
template <class State, class Module>
Status register_states(State& state, std::span<const Module> modules) {
  for (const Module& module : modules) {
    state.subsystems.register_as(module.name);
    if (module.add_states) module.add_states(state);
  }
  return state.subsystems.status();
}

// What the example plan is seeded from when a project opens. The browsers
// read the project's files when it opened, before the plan was there: a
// plan written tells them to read them again.
void seed_example_plan(const std::shared_ptr<AppState>& state, const project::Project& opened) {
  if (seed::seed_example_plan(opened.dir, project::track_ids(*opened.session)).empty()) return;
  server::broadcast_event(*state, server::studio_event("file"));
}

// The documents held in a module's state as well as on disk: their stores
// stand in front of the file stores the kernel's module list registered.
fs::DocumentOwners& document_owners(AppState& state) {
  return state.kernel->subsystems.get<files::FilesState>().documents;
}
using Studio = std::shared_ptr<AppState>;
void session_documents(const Studio& state) {
  project::own_project_documents(document_owners(*state), state->project);
}
void set_documents(const Studio& state) {
  live::own_set_documents(document_owners(*state), state->subsystems.share<live::SetStore>());
}
void live_documents(const Studio& state) {
  std::shared_ptr<live_session::LiveState> live = state->subsystems.share<live_session::LiveState>();
  live_session::own_live_documents(document_owners(*state), live, live->files);
}
// midi.json written through the file routes is in force at once.
void midi_documents(const Studio& state) { midi::own_midi_settings_file(document_owners(*state), state); }

// The set routes' view of the live session, with the track-edit guard and
// the sharing of track changes.
void live_play_states(AppState& state) {
  state.subsystems.keep<live::LiveSessions>([&] { return live_play::studio_live_sessions(state); });
}

// The live session and the studio's peer endpoint (found by its id through
// the address records this user's studios share).
void live_session_states(AppState& state) {
  keep_state<live_session::LiveState>(state);
  state.subsystems.keep<peer::PeerState>([&] {
    return peer::studio_peer_state(state.home, state.executor ? server::executor_of(state)
                                                              : boost::asio::any_io_executor());
  });
}

// The guest's clock and record tasks, which the join and the resume
// start, are live play's.
void live_join_states(AppState& state) {
  keep_state<live_join::JoinLimiter>(state);
  state.subsystems.keep<live_join::GuestTasks>(
      [] { return std::make_shared<live_join::GuestTasks>(live_play::studio_guest_tasks()); });
}

// The open set (over <home>/sets) and its busy flag.
void live_states(AppState& state) {
  state.subsystems.keep<live::SetStore>([&] { return std::make_shared<live::SetStore>(state.home / "sets"); });
  keep_state<live::SetBusy>(state);
}

// The MIDI output the start-up started over the home; a studio state
// without one (tests) gets one over the backend the environment chooses.
void midi_states(AppState& state) {
  state.subsystems.keep<midi::MidiOut>([&] { return midi::start_midi_out(state.home); });
}

// The project's documents while no studio state holds its session.
void project_file_documents(fs::DocumentOwners& owners) { project::own_project_documents(owners, nullptr); }

constexpr AppModule kAppModules[] = {
    // The studio routes read the assistant's provider table and whether a
    // render runs.
    {.name = "studio", .add_states = keep_state<studio::StudioState>, .add_routes = studio::add_studio_routes,
     .on_project_open = studio::on_project_open},
    {.name = "assist", .add_states = keep_state<assist::AssistantState>,
     .add_routes = assist::add_assist_routes, .start = assist::start_distinctions_after_renders,
     .documents = assist::own_key_documents},
    {.name = "project", .add_routes = project::add_project_routes, .documents = project_file_documents,
     .own_documents = session_documents},
    {.name = "import", .add_routes = import::add_import_routes},
    {.name = "files", .add_routes = files::add_files_routes},
    {.name = "render", .add_states = keep_state<render::RenderState>,
     .add_routes = render::add_render_routes, .start = render::start_reference_warm_up},
    {.name = "pad", .add_states = keep_state<pad::PadState>, .add_routes = pad::add_pad_routes},
    // After the render's and the pad's states: it holds their slots while
    // it sweeps.
    {.name = "leftovers", .on_project_open = sweep_project_leftovers},
    {.name = "seed", .on_project_open = seed_example_plan},
    {.name = "arrange", .add_states = keep_state<arrange::ArrangeState>,
     .add_routes = arrange::add_arrange_routes, .on_project_open = arrange::on_project_open},
    {.name = "examples", .add_routes = examples::add_examples_routes,
     .documents = examples::own_example_documents},
    {.name = "tags", .add_states = keep_state<tags::TagsState>, .add_routes = tags::add_tags_routes,
     .on_project_open = tags::on_project_open},
    {.name = "plan", .add_routes = plan::add_plan_routes},
    {.name = "live_play", .add_states = live_play_states, .add_routes = live_play::add_live_play_routes,
     .add_peer_routes = live_play::play_peer_routes},
    {.name = "live_session", .add_states = live_session_states,
     .add_routes = live_session::add_live_session_routes, .own_documents = live_documents},
    {.name = "live_join", .add_states = live_join_states, .add_routes = live_join::add_live_join_routes,
     .add_peer_routes = live_join::join_peer_routes, .start = live_join::start_resuming_live_session},
    {.name = "live", .add_states = live_states, .add_routes = live::add_live_routes,
     .start = live::start_restoring_last_set, .own_documents = set_documents},
    {.name = "set_tracks", .add_states = keep_state<set_tracks::SetTracksState>,
     .add_routes = set_tracks::add_set_tracks_routes},
    {.name = "set_render", .add_routes = set_render::add_set_render_routes},
    {.name = "touchpad", .add_states = keep_state<touchpad::TouchpadState>,
     .add_routes = touchpad::add_touchpad_routes},
    {.name = "midi", .add_states = midi_states, .add_routes = midi::add_midi_routes,
     .start = midi::start_midi_follow_task, .documents = midi::own_midi_documents,
     .own_documents = midi_documents},
};

// Which store owns each document: every module's declared documents, in
// the list's order; the states that hold documents in memory stand in
// front of theirs once the studio's state is made.
void file_states(KernelState& state) {
  keep_state<files::FilesState>(state);
  fs::DocumentOwners& owners = state.subsystems.get<files::FilesState>().documents;
  for (const AppModule& module : kAppModules) {
    if (module.documents) module.documents(owners);
  }
}

awaitable<http::Response> web_fallback(http::Request& request) {
  co_return server::serve_web_ui(request);
}

}  // namespace

std::span<const AppModule> app_modules() { return kAppModules; }
std::span<const KernelModule> kernel_modules() { return kKernelModules; }

Result<std::shared_ptr<AppState>> make_app_state(server::AppStateOptions options,
                                                 std::span<const AppModule> modules) {
  auto state = std::make_shared<AppState>(std::move(options));
  if (Status registered = register_states(*state, modules); !registered) {
    return std::move(registered).error();
  }
  for (const AppModule& module : modules) {
    if (module.on_project_open) state->project_open_hooks.push_back(module.on_project_open);
  }
  for (const AppModule& module : modules) {
    if (module.own_documents) module.own_documents(state);
  }
  return state;
}

Result<std::shared_ptr<KernelState>> make_kernel_state(kernel::KernelOptions options,
                                                       std::span<const KernelModule> modules) {
  auto state = kernel::make_kernel_state(std::move(options));
  if (Status registered = register_states(*state, modules); !registered) {
    return std::move(registered).error();
  }
  return state;
}

http::Router build_kernel_router(std::shared_ptr<KernelState> state,
                                 std::span<const KernelModule> modules) {
  http::Router router;
  for (const KernelModule& module : modules) {
    if (module.add_routes) module.add_routes(router, state);
  }
  router.token_check([state](const http::Request& request,
                             http::Access) -> std::optional<http::Response> {
    if (kernel::check_kernel_bearer(request.headers, state->token)) return std::nullopt;
    return kernel::unauthorized_response();
  });
  router.cors();
  return router;
}

http::Router build_app_router(std::shared_ptr<AppState> state, std::span<const AppModule> modules) {
  http::Router router;
  router.token_check(server::app_token_check(state));
  for (const AppModule& module : modules) {
    if (module.add_routes) module.add_routes(router, state);
    if (module.add_peer_routes) live_session::register_peer_routes(*state, module.add_peer_routes);
  }
  // The interface's files are public on the loopback port: the page reads
  // its token from its own address.
  router.fallback(http::open_access(http::Endpoint(web_fallback)));
  return router;
}

void start_app_work(std::shared_ptr<AppState> state, std::span<const AppModule> modules) {
  for (const AppModule& module : modules) {
    if (module.start) module.start(state);
  }
}

}  // namespace sorvani::modules
