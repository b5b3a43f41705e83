/*
 * Joins the steps behind two routes: a key is saved, then tried on its provider, and a chat turn's
 * messages are put together from the studio's text and the browser's list.
 */
#include "assist/service.h"

#include <utility>

#include "assist/keys.h"

namespace sorvani::assist {

KeySaved save_and_test_key(AssistantState& assistant, const std::filesystem::path& home,
                           std::string_view provider, const std::optional<std::string>& key,
                           const StillWanted& still_wanted) {
  KeySaved saved;
  KeyChange change = save_provider_key(assistant, home, provider, key);
  if (change.error) {
    saved.refusal = std::move(change.error);
    return saved;
  }
  // A removed key is not tested, so `test` stays empty. A failed test does not undo the store: the
  // key remains and the error is reported beside the table.
  if (change.stored) saved.test = list_provider_models(assistant, provider, still_wanted);
  saved.providers = list_providers(assistant);
  return saved;
}

json::Value::Array chat_messages(std::string system_text, std::vector<json::Value> given) {
  json::Value::Array messages;
  json::Value::Object system;
  system.emplace("content", json::Value(std::move(system_text)));
  system.emplace("role", json::Value("system"));
  messages.emplace_back(std::move(system));
  for (json::Value& message : given) {
    const json::Value* role = message.find("role");
    // A message without a text role is dropped too.
    if (!role || role->kind() != json::Value::Kind::String) continue;
    const std::string& r = role->as_string();
    if (r == "user" || r == "assistant" || r == "tool") messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace sorvani::assist
