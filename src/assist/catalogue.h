#pragma once
// Which of a provider's models the assistant treats as chat models, and
// which one it uses when the producer names none. Pure functions on bytes,
// case-sensitive.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::assist {

// deepseek: every model. Otherwise a "gpt-", "chatgpt-" or "o<digit>" id
// that names no audio, realtime, speech, image, search, embedding,
// instruct, dall-e, moderation or codex model.
bool is_chat_model(std::string_view provider, std::string_view model);

// A full "gpt-" model: no mini or nano, no dated snapshot, no chat-latest.
bool is_flagship_model(std::string_view model);

// gpt-4o 4.05, gpt-4.1-mini 4.1, gpt-5 5; 0 when no number leads.
double model_version(std::string_view model);

// deepseek: "deepseek-chat" when listed, else the first. Otherwise the
// flagship with the highest version, the shortest id among equals, the
// last listed among those; without a flagship the first id. None for an
// empty list.
std::optional<std::string> pick_model(std::string_view provider,
                                      const std::vector<std::string>& models);

}  // namespace sorvani::assist
