#pragma once
// The assistant's use cases, as the routes call them: a key stored and
// tested at once, and the messages of one chat turn. The turn itself runs
// through stream_chat_turn (chat_turn.h). Blocking where they call a
// provider: run them with async::spawn_outside_call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "assist/provider_calls.h"
#include "base/json/value.h"

namespace sorvani::assist {

// What storing a key came to: a refusal (nothing changed), or the table
// afterwards and, when a key was stored (not removed), whether the
// provider lists models with it.
struct KeySaved {
  std::optional<std::string> refusal;
  std::optional<Outcome<std::vector<std::string>>> test;
  std::vector<ProviderInfo> providers;
};

// Stores (or, for a missing or blank key, removes) the provider's key in
// <home>/keys.env and the table, then asks the provider for its models
// with a stored key (a test that ends once `still_wanted` says no).
KeySaved save_and_test_key(AssistantState& assistant, const std::filesystem::path& home,
                           std::string_view provider, const std::optional<std::string>& key,
                           const StillWanted& still_wanted = {});

// One turn's messages: the studio's own system message, then the browser's
// user, assistant and tool messages in their order; any other role the
// browser sends is dropped.
json::Value::Array chat_messages(std::string system_text, std::vector<json::Value> given);

}  // namespace sorvani::assist
