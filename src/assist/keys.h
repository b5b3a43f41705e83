#pragma once
// Storing and removing a provider's key: the studio home's keys.env is
// rewritten through its one store (temporary file, then a rename; mode
// 0600, as a secret), then the table and the model cache follow.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assist/assistant.h"
#include "assist/keys_env.h"
#include "base/fs/document_owners.h"

namespace sorvani::assist {

// Registers keys.env's one store with the file it owns in the home, so a
// file route writes the secret through it (mode 0600), never around it.
void own_key_documents(fs::DocumentOwners& owners);

struct KeyChange {
  std::optional<std::string> error;  // a 400 refusal's text
  bool stored = false;               // a key was stored (not removed)
};

// Stores the trimmed key for `provider` in <home>/keys.env (a missing,
// null or blank key removes it), sets the row's key and source, and
// forgets the provider's cached models. A refusal changes nothing.
KeyChange save_provider_key(AssistantState& assistant, const std::filesystem::path& home,
                            std::string_view provider, const std::optional<std::string>& key);

}  // namespace sorvani::assist
