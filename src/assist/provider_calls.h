#pragma once
// The exchanges with the cloud providers every feature of the assistant
// shares, on the one model client: the chat-completions request, a
// provider's error text, the chat-model listing with its cache, the
// default model, and the cap on calls under way per provider. The
// exchanges block, mostly waiting on the provider: run them with
// async::spawn_outside_call, never on the blocking pool.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assist/assistant.h"
#include "base/json/value.h"
#include "base/model_client/http_client.h"

namespace sorvani::assist {

// Error bodies and model lists are small; a larger one is cut off.
inline constexpr std::size_t kSmallReplyCeiling = 4u << 20;

// A request to the provider under the assistant's limits: the bearer key,
// JSON content, no redirects (the model client's policy).
model_client::HttpRequest provider_request(const AssistantState& assistant,
                                           const ProviderCredentials& credentials,
                                           std::string path, std::optional<std::string> body);

// {"messages", "model", "stream", "tools"?} in that order: the members
// sorted by name, as every body built here is.
std::string chat_body_text(const json::Value& messages, std::string_view model, bool stream,
                           const std::optional<json::Value>& tools);

// POST <base_url>/chat/completions with that body.
model_client::HttpRequest chat_request_body(const AssistantState& assistant,
                                            const ProviderCredentials& credentials,
                                            std::string_view model, const json::Value& messages,
                                            bool stream, const std::optional<json::Value>& tools);

// error.message when it is a string, else the whole value as compact JSON.
std::string provider_error_text(const json::Value& reply);

// "401 Unauthorized"; "<n> <unknown status code>" for a code without one.
std::string status_text(long status);

// The body as JSON, or null when it does not read.
json::Value json_or_null(std::string_view body);

// A non-streamed reply's choices[0].message.content when it is text, else "".
std::string answer_content(const json::Value& reply);

// Either the result or the producer-facing error text; `busy` when the
// provider's cap refused the call (answered 503, not 502: the provider
// was never asked).
template <class T>
struct Outcome {
  Outcome(T v) : value(std::move(v)) {}
  static Outcome failed(std::string text, bool busy = false) {
    Outcome out;
    out.error = std::move(text);
    out.busy = busy;
    return out;
  }
  // Another outcome's failure, as this kind.
  template <class U>
  static Outcome failed_as(const Outcome<U>& other) {
    return failed(other.error, other.busy);
  }
  bool ok() const { return value.has_value(); }

  std::optional<T> value;
  std::string error;
  bool busy = false;

 private:
  Outcome() = default;
};

// Whether the one a call is made for still waits for it: asked while the
// provider is silent, so a call whose client has left ends at once. Empty:
// wanted until its own limit.
using StillWanted = std::function<bool()>;

// A provider's place among its calls under way, given back when it goes.
class CallPlace {
 public:
  CallPlace(AssistantState& assistant, std::string provider)
      : assistant_(&assistant), provider_(std::move(provider)) {}
  CallPlace(CallPlace&& other) noexcept
      : assistant_(std::exchange(other.assistant_, nullptr)), provider_(std::move(other.provider_)) {}
  CallPlace& operator=(CallPlace&&) = delete;
  CallPlace(const CallPlace&) = delete;
  ~CallPlace();

 private:
  AssistantState* assistant_;  // null once moved from
  std::string provider_;
};

// A place for one call to the provider, or the busy refusal "{label}
// already has {n} calls from the studio under way, its most: try again
// once one has ended".
Outcome<CallPlace> take_call_place(AssistantState& assistant,
                                   const ProviderCredentials& credentials);

// The provider's chat models in byte order, from the cache or a fresh
// listing (which fills the cache) under a place of its own; failures leave
// the cache as it was.
Outcome<std::vector<std::string>> list_provider_models(AssistantState& assistant,
                                                       std::string_view provider,
                                                       const StillWanted& still_wanted = {});

// pick_model over that list; "{provider}: the key lists no chat model"
// when it picks none.
Outcome<std::string> default_chat_model(AssistantState& assistant, std::string_view provider,
                                        const StillWanted& still_wanted = {});

// The request also stops once `still_wanted` (when given) says no.
void wanted_also(model_client::HttpRequest& request, const StillWanted& still_wanted);

// One exchange with the provider under a place of its own: the busy
// refusal when none is free. The request's own `still_wanted` is kept.
Outcome<model_client::HttpReply> provider_exchange(AssistantState& assistant,
                                                   const ProviderCredentials& credentials,
                                                   const model_client::HttpRequest& request);

// Forgets a provider's cached list, so the next listing asks afresh.
void forget_models(AssistantState& assistant, std::string_view provider);

}  // namespace sorvani::assist
