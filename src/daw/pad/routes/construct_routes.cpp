/*
 * Turns HTTP requests into construct prints: one path prints a construct out of a program file
 * already in the project, the other writes a take down as a new program and prints that. Both take
 * the pad's print lock before copying the open session and hold it until the reply is built, so
 * prints run one after another. Parsing and refusals come first in the program path; the print
 * itself runs on the blocking pool from inputs the job owns, and saves through the session saver.
 * Each reply carries the print and the session as saved.
 */
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/http/extract.h"
#include "base/json/body.h"
#include "daw/files/project_paths.h"
#include "daw/pad/construct_print.h"
#include "daw/pad/history.h"
#include "daw/pad/pad_state.h"
#include "daw/pad/routes/bodies.h"
#include "daw/pad/routes/pad_routes.h"
#include "daw/pad/service.h"
#include "daw/project/session_store.h"
#include "keltra-dsp/src/pad.h"
#include "lang/keltra/program.h"
#include "server/state/helpers.h"
#include "server/state/snapshot.h"

namespace sorvani::pad {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using server::json_error;

// 33554432 is 32 * 1024 * 1024 bytes. It bounds the JSON of a take, whose list of moves grows with
// the length of the take.
constexpr std::uint64_t kTakeBodyLimit = 33554432;

// "line N: message (remedy)".
std::string finding_text(const Diagnostic& finding) {
  // Goes through the list form with a single entry, so one parse finding reads the same as an
  // entry in a list of check errors.
  return server::join_display_list({finding});
}

// Drops the diagnostics below error severity, so a refusal names just what has to change; the
// order of the report is kept.
std::vector<Diagnostic> errors_of(const CheckReport& report) {
  std::vector<Diagnostic> errors;
  for (const Diagnostic& d : report.diagnostics)
    if (d.severity == Severity::error) errors.push_back(d);
  return errors;
}

// A construct print, run on the blocking pool from a copy of the open
// session and saved through the session store. The reply or the print.
struct Landed {
  // When set, the other two members are default values and must not be read, so callers test it
  // first.
  std::optional<Response> refusal;
  Session session;
  TrackPrint outcome;
};

// The caller must hold the print lock: nothing in here takes it.
awaitable<Landed> land_construct_print(std::shared_ptr<AppState> state, Path dir, Session session,
                                       keltra::KeltraConstruct construct) {
  // The job and this coroutine share one heap copy of the inputs. print_construct takes them by
  // reference, so they have to live as long as the job does, wherever it runs.
  auto job_input = std::make_shared<std::tuple<Path, Session, keltra::KeltraConstruct>>(
      dir, std::move(session), std::move(construct));
  project::SessionSaver save = server::blocking_session_saver(state);
  auto print = [job_input, save] {
    auto& [d, s, c] = *job_input;
    return print_construct(d, s, c, save);
  };
  auto printed = co_await async::spawn_blocking(std::move(print));
  // Two kinds of failure end here. In this one the session did not take the print; in the next the
  // session is already saved with it, but the history line failed, and the client gets that error
  // instead of the print.
  if (!printed) co_return Landed{http::error_reply(printed.error()), {}, {}};
  if (!printed->history) co_return Landed{http::error_reply(printed->history.error()), {}, {}};
  co_return Landed{std::nullopt, std::move(printed->session), printed->outcome};
}

// The constructs that read a source, when none is named.
std::variant<const keltra::KeltraConstruct*, Response> choose_construct(
    const keltra::KeltraProgram& program, const std::optional<std::string>& name) {
  // A name picks the first construct that bears it, whether or not that construct has an input.
  // The pointer returned points into `program`, which must outlive it.
  if (name) {
    for (const keltra::KeltraConstruct& c : program.constructs)
      if (c.name == *name) return &c;
    return json_error(404, "no such construct");
  }
  std::vector<const keltra::KeltraConstruct*> sourced;
  for (const keltra::KeltraConstruct& c : program.constructs)
    if (c.input) sourced.push_back(&c);
  // Without a name the choice must be unambiguous. One construct with an input is taken; with two,
  // "a" and "b", the refusal reads "name the construct to print: a, b".
  if (sourced.empty()) return json_error(422, "no construct here takes its input from a track");
  if (sourced.size() == 1) return sourced.front();
  std::string names;
  for (const keltra::KeltraConstruct* c : sourced) names += (names.empty() ? "" : ", ") + c->name;
  return json_error(422, "name the construct to print: " + names);
}

awaitable<Response> keltra_print_handler(std::shared_ptr<AppState> state, KeltraPrintRequest body) {
  // Taken before the snapshot, so the session copied below already holds whatever the previous
  // print or undo saved. The guard lives in the coroutine frame and so spans each co_await up to
  // the reply.
  auto one_at_a_time = co_await state->subsystems.get<PadState>().prints.write();
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  // Named and resolved as the file routes do, links included: a program
  // that leads out of the project is refused as they refuse it.
  const std::optional<Path> file = files::project_text_file(open->dir, body.path);
  if (!file) co_return json_error(400, "not a text file in this project");
  // Captures its own copy of the path, since the read runs on another thread.
  auto read = [path = *file] { return fs::read_text_file(path); };
  auto text = co_await async::spawn_blocking(std::move(read));
  // Whatever stopped the read, the status is 404; the message says what went wrong, worded
  // relative to the project folder.
  if (!text) {
    co_return json_error(404, fs::save_failure(open->dir, *file, std::move(text).error(),
                                               fs::FileUse::read).message);
  }

  const keltra::KeltraParse parsed = keltra::parse_keltra(text.value());
  // A parse yields either a program or one diagnostic, so there is a single finding to show here,
  // while the check below can report several.
  if (const auto* finding = std::get_if<Diagnostic>(&parsed))
    co_return json_error(422, finding_text(*finding));
  const keltra::KeltraProgram& program = std::get<keltra::KeltraProgram>(parsed);
  const CheckReport report = keltra::check_keltra(program, keltra::kRenderResolution);
  if (!report.accepted) co_return json_error(422, server::join_display_list(errors_of(report)));
  auto chosen = choose_construct(program, body.construct);
  if (auto* refusal = std::get_if<Response>(&chosen)) co_return std::move(*refusal);
  // Copied out of `parsed`, so the print owns its construct and does not depend on a pointer into
  // the program.
  const keltra::KeltraConstruct construct = *std::get<const keltra::KeltraConstruct*>(chosen);

  // Named first: g++ 12 mishandles temporaries inside co_await.
  auto landing = land_construct_print(state, open->dir, std::move(*open->session), construct);
  Landed landed = co_await std::move(landing);
  if (landed.refusal) co_return std::move(*landed.refusal);
  json::Value::Object members;
  members.emplace("construct", json::Value(construct.name));
  members.emplace("print", to_json_value(landed.outcome));
  members.emplace("session", to_json_value(landed.session));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(members))));
}

// The file's path from the project folder with "/" between names; the
// whole path when it lies elsewhere.
std::string project_relative(const Path& dir, const Path& file) {
  // Compares the paths as text, without touching the disk. From /p, the file /p/keltra/a.klx gives
  // "keltra/a.klx"; /q/a.klx gives "../q/a.klx", whose first name is "..", so the whole path is
  // returned.
  const Path relative = file.lexically_relative(dir);
  const bool inside = !relative.empty() && *relative.begin() != "..";
  return (inside ? relative : file).generic_string();
}

// Made outside any coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<PrintedTake>> start_take_print(std::shared_ptr<AppState> state, Path dir, Session session,
                                                Take take) {
  // Being a plain function, this has moved its arguments into the shared tuple by the time it
  // returns, so the awaitable it hands back refers to none of them.
  auto job_input = std::make_shared<std::tuple<Path, Session, Take>>(std::move(dir), std::move(session),
                                                                      std::move(take));
  project::SessionSaver save = server::blocking_session_saver(state);
  return async::spawn_blocking([job_input, save] {
    auto& [d, s, t] = *job_input;
    return print_take(d, s, t, save);
  });
}

awaitable<Response> take_handler(std::shared_ptr<AppState> state, TakeRequest body) {
  // The same lock as the other prints and the undo, again ahead of the snapshot.
  auto one_at_a_time = co_await state->subsystems.get<PadState>().prints.write();
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return json_error(409, project::kNoProjectOpen);
  // The bars are passed on unchecked; print_take refuses a start of 0 or an end before the start.
  Take take{body.track, {body.from_bar, body.to_bar}, {}};
  take.moves.reserve(body.moves.size());
  for (const TakeMove& move : body.moves) {
    // A program the pad does not have plays nothing: the take goes on
    // without it, as the take's reading treats every number above 9.
    const std::uint32_t program =
        move.program < 0 ? std::uint32_t(kdsp::kPadProgramCount) : std::uint32_t(move.program);
    take.moves.push_back({program, move.p, move.x, move.y, move.touch});
  }
  auto printing = start_take_print(state, open->dir, std::move(*open->session), std::move(take));
  Result<PrintedTake> printed = co_await std::move(printing);
  // One check is enough here: print_take reports a failed history line as its own error, so a
  // value means the program file, the session and the history were all written.
  if (!printed) co_return http::error_reply(printed.error());
  const std::string relative = project_relative(open->dir, printed->program);
  json::Value::Object file_members;
  file_members.emplace("path", json::Value(relative));
  // Sent only after success, because a failed take removes its program file and there would be
  // nothing at the path announced.
  server::broadcast_event(*state, server::studio_event("file", std::move(file_members)));
  json::Value::Object members;
  members.emplace("file", json::Value(relative));
  members.emplace("print", to_json_value(printed->printed.outcome));
  members.emplace("session", to_json_value(printed->printed.session));
  members.emplace("source", json::Value(printed->source));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(members))));
}

json::ReadResult<KeltraPrintRequest> read_keltra_print_body(std::string_view bytes) {
  return json::read_json_body<KeltraPrintRequest>(bytes);
}

json::ReadResult<TakeRequest> read_take_body(std::string_view bytes) {
  return json::read_json_body<TakeRequest>(bytes);
}

}  // namespace

// Each handler lambda holds its own shared pointer to the state, which keeps it alive as long as
// the router can call them. The body is moved into the coroutine's parameter, so the handler does
// not depend on the request.
void mount_construct_endpoints(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/keltra/print",
              http::json_endpoint<KeltraPrintRequest>(
                  read_keltra_print_body, [state](Request&, KeltraPrintRequest body) {
                    return keltra_print_handler(state, std::move(body));
                  }));
  router.post("/api/app/pad/take",
              http::json_endpoint<TakeRequest>(read_take_body, [state](Request&, TakeRequest body) {
                return take_handler(state, std::move(body));
              }));
  // Applies to the take route alone; the keltra print route sends just a path and a name and keeps
  // the router's own limit.
  router.body_limit("/api/app/pad/take", kTakeBodyLimit);
}

}  // namespace sorvani::pad
