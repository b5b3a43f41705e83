#include "assist/routes/assist_routes.h"

#include <atomic>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "assist/catalogue.h"
#include "assist/chat_turn.h"
#include "assist/context.h"
#include "assist/keys.h"
#include "assist/prompt.h"
#include "assist/provider_calls.h"
#include "assist/service.h"
#include "base/async/blocking.h"
#include "base/async/channel.h"
#include "base/http/extract.h"
#include "base/http/sse.h"
#include "base/json/body.h"
#include "base/json/writer.h"
#include "daw/project/session_store.h"
#include "daw/render/routes/render_routes.h"
#include "lang/keltra/program.h"
#include "records/assist_bodies.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::assist {
namespace {

using boost::asio::awaitable;
using server::AppState;

// The turn's events wait here for the browser: a turn that runs ahead of
// its reader waits too.
constexpr std::size_t kChatEventRoom = 64;

// How often a waiting stream looks whether its browser is still there.
constexpr std::chrono::milliseconds kReaderWatch{250};

constexpr std::string_view kModelNameRefused =
    "a model name cannot hold a carriage return or a NUL character";

AssistantState& assistant_of(const AppState& state) {
  return state.subsystems.get<AssistantState>();
}

awaitable<http::Response> handle_providers(std::shared_ptr<AppState> state, http::Request&) {
  co_return http::json_reply(write_json_reply(list_providers(assistant_of(*state))));
}

// Asked while a provider is silent: whether the one who asked is still
// there (every provider request also stops when the studio quits).
StillWanted wanted_by(std::shared_ptr<http::ClientPresence> presence) {
  return [presence = std::move(presence)] { return !presence->gone(); };
}

// The refusal of a provider call: 503 when the provider's cap refused it
// (the provider was never asked), else 502.
http::Response provider_refusal(const std::string& error, bool busy) {
  return server::json_error(busy ? 503 : 502, error);
}

// The keys route's whole course, waiting on the provider: the file, the
// table, and the test of a stored key against the provider.
http::Response save_key(std::shared_ptr<AppState> state, const KeyRequest& body,
                        const StillWanted& still_wanted) {
  KeySaved saved = save_and_test_key(assistant_of(*state), state->home, body.provider, body.key,
                                     still_wanted);
  if (saved.refusal) return server::json_error(400, *saved.refusal);
  json::Value check;
  if (saved.test) {
    json::Value::Object tested;
    tested.emplace("ok", json::Value(saved.test->ok()));
    if (saved.test->ok()) {
      tested.emplace("models", json::Value(saved.test->value->size()));
    } else {
      tested.emplace("error", json::Value(saved.test->error));
    }
    check = json::Value(std::move(tested));
  }
  json::Value::Object reply;
  reply.emplace("check", std::move(check));
  reply.emplace("providers", to_json_value(saved.providers));
  return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

awaitable<http::Response> handle_keys(std::shared_ptr<AppState> state, http::Request& request,
                                      KeyRequest body) {
  auto job = [state = std::move(state), body = std::move(body),
              wanted = wanted_by(request.presence)] { return save_key(state, body, wanted); };
  Result<http::Response> reply = co_await async::spawn_outside_call(std::move(job));
  if (!reply) co_return server::json_error(500, reply.error().one_line());
  co_return std::move(reply).value();
}

awaitable<http::Response> handle_models(std::shared_ptr<AppState> state, http::Request& request) {
  auto query = http::extract_query<ModelsQuery>(request, json::read_query<ModelsQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  auto job = [state, provider = query.value().provider, wanted = wanted_by(request.presence)] {
    return list_provider_models(assistant_of(*state), provider, wanted);
  };
  Result<Outcome<std::vector<std::string>>> listed =
      co_await async::spawn_outside_call(std::move(job));
  if (!listed) co_return server::json_error(500, listed.error().one_line());
  if (!listed->ok()) co_return provider_refusal(listed->error, listed->busy);
  const std::vector<std::string>& models = *listed->value;
  json::Value::Array names;
  for (const std::string& model : models) names.emplace_back(model);
  std::optional<std::string> picked = pick_model(query.value().provider, models);
  json::Value::Object reply;
  reply.emplace("default", picked ? json::Value(*picked) : json::Value());
  reply.emplace("models", json::Value(std::move(names)));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

// ---- chat

bool model_name_writable(std::string_view model) {
  return model.find('\r') == std::string_view::npos && model.find('\0') == std::string_view::npos;
}

// The studio part of the system message: the open project as it is now
// (read from a copy, off the store's lock), then its reference.
awaitable<std::string> studio_now(std::shared_ptr<AppState> state) {
  std::optional<project::Project> project = co_await state->project->snapshot();
  if (!project) co_return std::string(kNoProjectOpen);
  auto job = [project = std::move(*project)] {
    return build_studio_context(project.name, project.dir, *project.session);
  };
  Result<std::string> context = co_await async::spawn_blocking(std::move(job));
  std::string text = context ? std::move(context).value() : std::string();
  std::optional<render::AnalysedReference> reference = co_await render::run_reference_analysis(state);
  text += reference ? reference_context(reference->reference, reference->measurements)
                    : reference_context(std::nullopt, {});
  co_return text;
}

using ChatSender = async::ChannelSender<ChatEvent>;
using ChatReceiver = async::ChannelReceiver<ChatEvent>;

// The turn, detached from the request, on the pool for outside calls
// under the provider's place it was given: the channel's sends wait while
// the browser is behind, and the turn stops as soon as the stream's reader
// has gone.
awaitable<void> run_turn(std::shared_ptr<AppState> state, ChatTurn turn,
                         std::shared_ptr<std::optional<CallPlace>> place,
                         std::shared_ptr<ChatSender> sender,
                         std::shared_ptr<std::atomic<bool>> reader_gone) {
  auto job = [state, turn = std::move(turn), place, sender, reader_gone]() mutable {
    const ChatEventSink sink = [&sender](ChatEvent event) {
      return sender->send_blocking(std::move(event));
    };
    std::function<bool()> still_wanted = [reader_gone] { return !reader_gone->load(); };
    stream_chat_turn(assistant_of(*state), std::move(turn), sink, std::move(still_wanted));
    sender.reset();  // closes the channel: the stream ends after what is queued
    place.reset();
  };
  co_await async::spawn_outside_call(std::move(job));
}

// Marks the reader gone however the stream's producer ends.
struct ReaderGone {
  std::shared_ptr<std::atomic<bool>> flag;
  ~ReaderGone() { flag->store(true); }
};

// While the stream waits for the turn, nothing it writes would tell it
// that the browser left: this looks, so a silent provider's turn is
// stopped instead of holding its exchange until the time limit.
awaitable<void> watch_reader(http::SseSender out, std::shared_ptr<std::atomic<bool>> reader_gone) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!reader_gone->load()) {
    if (!out.open()) {
      reader_gone->store(true);
      co_return;
    }
    timer.expires_after(kReaderWatch);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

awaitable<void> forward_events(std::string model, std::shared_ptr<ChatReceiver> receiver,
                               std::shared_ptr<std::atomic<bool>> reader_gone, http::SseSender out) {
  ReaderGone gone{reader_gone};
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, watch_reader(out, reader_gone),
                        boost::asio::detached);
  const http::SseEvent model_event(model, "model");
  if (!co_await out.send(model_event)) co_return;
  while (true) {
    std::optional<ChatEvent> event = co_await receiver->recv();
    if (!event) co_return;
    const http::SseEvent data(chat_event_json(*event));
    if (!co_await out.send(data)) co_return;
  }
}

http::Response chat_stream(std::shared_ptr<AppState> state, ChatTurn turn,
                           std::optional<CallPlace> place) {
  auto [sender, receiver] = async::make_channel<ChatEvent>(kChatEventRoom);
  auto shared_sender = std::make_shared<ChatSender>(std::move(sender));
  auto shared_receiver = std::make_shared<ChatReceiver>(std::move(receiver));
  auto reader_gone = std::make_shared<std::atomic<bool>>(false);
  const std::string model = turn.model;
  const std::chrono::milliseconds keep_alive = assistant_of(*state).chat_keep_alive;
  auto shared_place = std::make_shared<std::optional<CallPlace>>(std::move(place));
  server::spawn_studio_task(*state, "chat turn",
                            [state, turn = std::move(turn), shared_place, shared_sender,
                             reader_gone]() mutable {
                              return run_turn(state, std::move(turn), std::move(shared_place),
                                              std::move(shared_sender), reader_gone);
                            });
  http::Headers headers;
  headers.set("Content-Type", "text/event-stream");
  headers.set("Cache-Control", "no-cache");
  http::SseProducer producer = [model, shared_receiver, reader_gone](http::SseSender out) {
    return forward_events(model, shared_receiver, reader_gone, std::move(out));
  };
  return http::sse_response(std::move(headers), std::move(producer), keep_alive);
}

awaitable<http::Response> handle_chat(std::shared_ptr<AppState> state, http::Request& request,
                                      ChatRequest body) {
  std::string model = body.model.value_or("");
  if (!model_name_writable(model)) co_return server::json_error(400, kModelNameRefused);
  if (model.empty()) {
    auto job = [state, provider = body.provider, wanted = wanted_by(request.presence)] {
      return default_chat_model(assistant_of(*state), provider, wanted);
    };
    Result<Outcome<std::string>> picked = co_await async::spawn_outside_call(std::move(job));
    if (!picked) co_return server::json_error(500, picked.error().one_line());
    if (!picked->ok()) co_return provider_refusal(picked->error, picked->busy);
    model = *picked->value;
    if (!model_name_writable(model)) co_return server::json_error(502, kModelNameRefused);
  }
  // The turn's place is taken before its stream begins, so a refusal is
  // the reply rather than an event. A provider without a key is told in
  // the stream, as the turn tells it.
  std::optional<CallPlace> place;
  CredentialsLookup found = provider_credentials(assistant_of(*state), body.provider);
  if (found.credentials) {
    Outcome<CallPlace> taken = take_call_place(assistant_of(*state), *found.credentials);
    if (!taken.ok()) co_return provider_refusal(taken.error, taken.busy);
    place.emplace(std::move(*taken.value));
  }
  const std::string studio = co_await studio_now(state);
  const std::string editor = json::write_value_pretty(body.context);
  ChatTurn turn;
  turn.provider = body.provider;
  turn.model = model;
  turn.messages = chat_messages(
      chat_system_text(keltra::keltra_operator_reference(), studio, editor), std::move(body.messages));
  if (body.tools) turn.tools = assistant_tool_catalogue();
  co_return chat_stream(state, std::move(turn), std::move(place));
}

template <class T, class Reader, class Fn>
http::Endpoint body_endpoint(std::shared_ptr<AppState> state, Reader reader, Fn fn) {
  return http::json_endpoint<T>(reader,
                                [state = std::move(state), fn](http::Request& request, T body) {
                                  return fn(state, request, std::move(body));
                                });
}

}  // namespace

void add_assist_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.get("/api/assist/providers", server::with_state(state, handle_providers));
  router.get("/api/assist/models", server::with_state(state, handle_models));
  router.post("/api/app/keys", body_endpoint<KeyRequest>(state, read_key_request_body, handle_keys));
  router.post("/api/assist/chat",
              body_endpoint<ChatRequest>(state, read_chat_request_body, handle_chat));
}

}  // namespace sorvani::assist
