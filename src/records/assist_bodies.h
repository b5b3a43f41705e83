#pragma once
// The assistant's request bodies: a chat turn's conversation, a provider
// key to store or remove, and the provider whose models are listed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"

namespace sorvani {

struct ChatRequest {
  std::string provider;
  std::optional<std::string> model;  // none or "": the provider's default model
  std::vector<json::Value> messages;  // passed on as the browser wrote them
  bool tools = true;                  // offer the tool catalogue
  json::Value context;                // what the user's editor shows
};

struct KeyRequest {
  std::string provider;
  std::optional<std::string> key;  // none, null or blank: remove the key
};

struct ModelsQuery {
  std::string provider;
};

json::ReadResult<ChatRequest> read_chat_request_body(std::string_view bytes);
json::ReadResult<KeyRequest> read_key_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<ChatRequest> {
  static constexpr std::string_view name = "ChatRequest";
  static constexpr auto fields = Fields{
      field("provider", &ChatRequest::provider),
      field("model", &ChatRequest::model),
      field("messages", &ChatRequest::messages),
      field("tools", &ChatRequest::tools, defaulted),
      field("context", &ChatRequest::context, defaulted),
  };
};

template <>
struct Record<KeyRequest> {
  static constexpr std::string_view name = "KeyRequest";
  static constexpr auto fields = Fields{
      field("provider", &KeyRequest::provider),
      field("key", &KeyRequest::key),
  };
};

template <>
struct Record<ModelsQuery> {
  static constexpr std::string_view name = "ModelsQuery";
  static constexpr auto fields = Fields{
      field("provider", &ModelsQuery::provider),
  };
};

}  // namespace sorvani::json
