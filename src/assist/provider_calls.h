#pragma once
// The exchanges with the cloud providers every feature of the assistant
// shares, on the one model client: the chat-completions request, a
// provider's error text, the chat-model listing with its cache, and the
// default model. The exchanges block: run them on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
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

// Either the result or the producer-facing error text.
template <class T>
struct Outcome {
  Outcome(T v) : value(std::move(v)) {}
  static Outcome failed(std::string text) {
    Outcome out;
    out.error = std::move(text);
    return out;
  }
  bool ok() const { return value.has_value(); }

  std::optional<T> value;
  std::string error;

 private:
  Outcome() = default;
};

// The provider's chat models in byte order, from the cache or a fresh
// listing (which fills the cache); failures leave the cache as it was.
Outcome<std::vector<std::string>> list_provider_models(AssistantState& assistant,
                                                       std::string_view provider);

// pick_model over that list; "{provider}: the key lists no chat model"
// when it picks none.
Outcome<std::string> default_chat_model(AssistantState& assistant, std::string_view provider);

// Forgets a provider's cached list, so the next listing asks afresh.
void forget_models(AssistantState& assistant, std::string_view provider);

}  // namespace sorvani::assist
