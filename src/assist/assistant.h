#pragma once
// Stand-in for the assistant: only its provider table, which the start-up
// fills. The assistant proper replaces this type and keeps
// `list_providers` as the way to read the table.

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace sorvani::assist {

// One assistant provider as the info route and the banner show it. The key
// itself never leaves the assistant.
struct ProviderInfo {
  std::string id;     // "openai", "deepseek"
  std::string label;  // "OpenAI", "DeepSeek"
  bool available = false;
  // "environment", or the keys.env path that gave the key; none without one.
  std::optional<std::string> key_source;
};

struct Assistant {
  mutable std::shared_mutex mutex;
  std::vector<ProviderInfo> providers;
};

// A copy of the provider table, taken under the table's own read lock.
std::vector<ProviderInfo> list_providers(const Assistant& assistant);

}  // namespace sorvani::assist
