#include "lunvik/live/routes/prompt_route.h"

#include <optional>
#include <string>
#include <utility>

#include "assist/assistant.h"
#include "base/async/blocking.h"
#include "lunvik/live/routes/live_routes.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_prompt/set_prompt.h"
#include "records/live_bodies.h"
#include "server/state/helpers.h"

namespace sorvani::live {
namespace {

using boost::asio::awaitable;
using server::AppState;

constexpr std::string_view kNoSetForPrompt = "no set is open";

// The prompt's view of the open set; none when no set is open.
awaitable<std::optional<set_prompt::PromptParts>> prompt_parts(const AppState& state,
                                                               SetPrompt body) {
  SetReadGuard open = co_await state.subsystems.get<SetStore>().read();
  if (!open->has_value()) co_return std::nullopt;
  // Read under the guard, on the blocking pool, from the job's own copy.
  auto read = [set = **open] {
    set_prompt::PromptParts parts;
    parts.source = read_set_mix(set.folder);
    parts.track_lines = set_prompt::track_lines(set.set);
    return parts;
  };
  Result<set_prompt::PromptParts> parts = co_await async::spawn_blocking(std::move(read));
  if (!parts) co_return std::nullopt;
  parts->at = std::move(body.at);
  parts->request = std::move(body.request);
  co_return std::move(parts).value();
}

// Each candidate is checked against the set open at that moment, under the
// store's read guard; the guard is never held while the model answers.
set_prompt::CheckCandidate check_against_open_set(std::shared_ptr<SetStore> store) {
  return [store = std::move(store)](std::string_view candidate) -> std::optional<mix::SetCheck> {
    SetReadGuard open = store->read_blocking();
    if (!open->has_value()) return std::nullopt;
    return check_set_folder(**open, candidate);
  };
}

// The model's answer is for the one who asked: a dropped request ends
// its provider call instead of leaving it to run to its limit.
awaitable<http::Response> handle_prompt(std::shared_ptr<AppState> state,
                                        std::shared_ptr<http::ClientPresence> presence,
                                        SetPrompt body) {
  co_await restore_last_set(state);
  std::optional<set_prompt::PromptParts> parts = co_await prompt_parts(*state, std::move(body));
  if (!parts) co_return server::json_error(409, kNoSetForPrompt);
  auto ask = [assistant = state->subsystems.share<assist::AssistantState>(),
              check = check_against_open_set(state->subsystems.share<SetStore>()),
              parts = std::move(*parts), presence = std::move(presence)] {
    return set_prompt::ask_for_mix_lines(*assistant, parts, check,
                                         [presence] { return !presence->gone(); });
  };
  Result<set_prompt::MixLinesAnswer> answer = co_await async::spawn_outside_call(std::move(ask));
  if (!answer) {
    const ErrorKind kind = answer.error().kind;
    const int status = kind == ErrorKind::conflict ? 409 : kind == ErrorKind::busy ? 503 : 502;
    co_return server::json_error(status, answer.error().one_line());
  }
  co_return http::json_reply(json::write_value_compact(set_prompt::to_json_value(*answer)));
}

}  // namespace

void register_prompt_route(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/set/prompt",
              http::json_endpoint<SetPrompt>(
                  read_set_prompt_body,
                  [state = std::move(state)](http::Request& request, SetPrompt body) {
                    return handle_prompt(state, request.presence, std::move(body));
                  }));
}

}  // namespace sorvani::live
