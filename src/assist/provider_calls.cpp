#include "assist/provider_calls.h"

#include <algorithm>

#include "assist/catalogue.h"
#include "base/async/blocking.h"

namespace sorvani::assist {

CallPlace::~CallPlace() {
  if (!assistant_) return;
  std::lock_guard lock(assistant_->calls_mutex);
  auto found = assistant_->calls_under_way.find(provider_);
  if (found == assistant_->calls_under_way.end()) return;
  if (--found->second == 0) assistant_->calls_under_way.erase(found);
}

Outcome<CallPlace> take_call_place(AssistantState& assistant,
                                   const ProviderCredentials& credentials) {
  {
    std::lock_guard lock(assistant.calls_mutex);
    std::size_t& under_way = assistant.calls_under_way[credentials.id];
    if (under_way < assistant.calls_per_provider) {
      ++under_way;
      return CallPlace(assistant, credentials.id);
    }
  }
  return Outcome<CallPlace>::failed(
      credentials.label + " already has " + std::to_string(assistant.calls_per_provider) +
          " calls from the studio under way, its most: try again once one has ended",
      true);
}

void wanted_also(model_client::HttpRequest& request, const StillWanted& still_wanted) {
  if (!still_wanted) return;
  request.still_wanted = [first = std::move(request.still_wanted), still_wanted] {
    return (!first || first()) && still_wanted();
  };
}

Outcome<model_client::HttpReply> provider_exchange(AssistantState& assistant,
                                                   const ProviderCredentials& credentials,
                                                   const model_client::HttpRequest& request) {
  Outcome<CallPlace> place = take_call_place(assistant, credentials);
  if (!place.ok()) return Outcome<model_client::HttpReply>::failed_as(place);
  return model_client::http_exchange(request);
}

model_client::HttpRequest provider_request(const AssistantState& assistant,
                                           const ProviderCredentials& credentials,
                                           std::string path, std::optional<std::string> body) {
  model_client::HttpRequest request;
  request.url = credentials.base_url + path;
  request.headers.push_back("Authorization: Bearer " + credentials.key);
  if (body) request.headers.push_back("Content-Type: application/json");
  request.body = std::move(body);
  request.connect_limit = assistant.limits.connect;
  request.time_limit = assistant.limits.total;
  // A quitting studio does not wait for a silent provider.
  request.still_wanted = [] { return !async::runtime_stopping(); };
  return request;
}

std::string chat_body_text(const json::Value& messages, std::string_view model, bool stream,
                           const std::optional<json::Value>& tools) {
  json::Value::Object body;
  body.emplace("messages", messages);
  body.emplace("model", json::Value(model));
  body.emplace("stream", json::Value(stream));
  if (tools) body.emplace("tools", *tools);
  return json::write_value_compact(json::Value(std::move(body)));
}

model_client::HttpRequest chat_request_body(const AssistantState& assistant,
                                            const ProviderCredentials& credentials,
                                            std::string_view model, const json::Value& messages,
                                            bool stream, const std::optional<json::Value>& tools) {
  return provider_request(assistant, credentials, "/chat/completions",
                          chat_body_text(messages, model, stream, tools));
}

std::string provider_error_text(const json::Value& reply) {
  if (const json::Value* error = reply.find("error");
      error && error->kind() == json::Value::Kind::Object) {
    if (const json::Value* message = error->find("message");
        message && message->kind() == json::Value::Kind::String) {
      return message->as_string();
    }
  }
  return json::write_value_compact(reply);
}

std::string status_text(long status) {
  struct Phrase {
    long code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {204, "No Content"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {413, "Payload Too Large"}, {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.code == status) return std::to_string(status) + " " + p.text;
  }
  return std::to_string(status) + " <unknown status code>";
}

json::Value json_or_null(std::string_view body) {
  auto parsed = json::parse_value(body);
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

std::string answer_content(const json::Value& reply) {
  const json::Value* choices = reply.find("choices");
  if (!choices || choices->kind() != json::Value::Kind::Array || choices->as_array().empty()) {
    return {};
  }
  const json::Value* message = choices->as_array().front().find("message");
  const json::Value* content = message ? message->find("content") : nullptr;
  return content && content->kind() == json::Value::Kind::String ? content->as_string() : "";
}

namespace {

std::vector<std::string> chat_model_ids(const json::Value& reply, std::string_view provider) {
  std::vector<std::string> ids;
  const json::Value* data = reply.find("data");
  if (!data || data->kind() != json::Value::Kind::Array) return ids;
  for (const json::Value& item : data->as_array()) {
    const json::Value* id = item.find("id");
    if (!id || id->kind() != json::Value::Kind::String) continue;
    if (is_chat_model(provider, id->as_string())) ids.push_back(id->as_string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

Outcome<std::vector<std::string>> list_provider_models(AssistantState& assistant,
                                                       std::string_view provider,
                                                       const StillWanted& still_wanted) {
  CredentialsLookup found = provider_credentials(assistant, provider);
  if (!found.credentials) return Outcome<std::vector<std::string>>::failed(found.error);
  const ProviderCredentials& credentials = *found.credentials;
  {
    std::lock_guard lock(assistant.cache_mutex);
    auto cached = assistant.model_cache.find(provider);
    if (cached != assistant.model_cache.end()) return cached->second;
  }
  model_client::HttpRequest request = provider_request(assistant, credentials, "/models", std::nullopt);
  request.reply_ceiling = kSmallReplyCeiling;
  wanted_also(request, still_wanted);
  using Listed = Outcome<std::vector<std::string>>;
  Outcome<model_client::HttpReply> exchanged = provider_exchange(assistant, credentials, request);
  if (!exchanged.ok()) return Listed::failed_as(exchanged);
  const model_client::HttpReply& reply = *exchanged.value;
  if (!reply.ok()) return Listed::failed(credentials.label + ": " + reply.error);
  auto parsed = json::parse_value(reply.body);
  if (!parsed.ok()) return Listed::failed(credentials.label + ": " + parsed.error().text());
  if (reply.status < 200 || reply.status > 299) {
    return Listed::failed(credentials.label + " refused the model list (" +
                          status_text(reply.status) + "): " + provider_error_text(parsed.value()));
  }
  std::vector<std::string> ids = chat_model_ids(parsed.value(), provider);
  std::lock_guard lock(assistant.cache_mutex);
  assistant.model_cache.insert_or_assign(std::string(provider), ids);
  return ids;
}

Outcome<std::string> default_chat_model(AssistantState& assistant, std::string_view provider,
                                        const StillWanted& still_wanted) {
  auto listed = list_provider_models(assistant, provider, still_wanted);
  if (!listed.ok()) return Outcome<std::string>::failed_as(listed);
  auto picked = pick_model(provider, *listed.value);
  if (!picked) return Outcome<std::string>::failed(std::string(provider) + ": the key lists no chat model");
  return *picked;
}

void forget_models(AssistantState& assistant, std::string_view provider) {
  std::lock_guard lock(assistant.cache_mutex);
  if (auto found = assistant.model_cache.find(provider); found != assistant.model_cache.end()) {
    assistant.model_cache.erase(found);
  }
}

}  // namespace sorvani::assist
