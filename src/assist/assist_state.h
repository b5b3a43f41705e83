#pragma once
// The assistant's studio state, made by the module list from what the
// start-up found (the keys of the environment and keys.env): the fixed
// table of the two cloud providers with the key each holds now, the limits
// every provider request shares, the per-provider cache of chat-model
// lists and the count of calls under way per provider. No route ever hands a key out: only whether one is present and
// where it came from.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "assist/assist_fwd.h"

namespace sorvani::assist {

// One row of the provider table.
struct Provider {
  std::string id;        // "openai", "deepseek"
  std::string label;     // "OpenAI", "DeepSeek"
  std::string base_url;  // no trailing slash; OpenAI's ends in "/v1"
  std::string key_var;   // "OPENAI_API_KEY": the variable and the keys.env name
  // Present together: never an empty key. The source is "environment" or
  // the keys.env path the key was read from or written to.
  std::optional<std::string> key;
  std::optional<std::string> key_source;
};

// The limits of every provider request: 5 s to connect (a provider that
// answers at all connects within a second), 300 s for the whole exchange,
// a streamed reply's body included.
struct ProviderLimits {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds total{300'000};
};

// How many calls each provider may have under way from the studio at once:
// a provider that never answers holds no more than this many threads, and
// the next call is refused at once.
inline constexpr std::size_t kCallsPerProvider = 8;

struct AssistantState {
  ProviderLimits limits;

  mutable std::shared_mutex providers_mutex;  // never held across a wait
  std::vector<Provider> providers;            // openai, then deepseek

  mutable std::mutex cache_mutex;  // never held across an exchange
  std::map<std::string, std::vector<std::string>, std::less<>> model_cache;

  std::size_t calls_per_provider = kCallsPerProvider;
  mutable std::mutex calls_mutex;  // never held across an exchange
  std::map<std::string, std::size_t, std::less<>> calls_under_way;  // by provider id

  // The longest silence on a chat stream before a comment line keeps it
  // open; tests shorten it.
  std::chrono::milliseconds chat_keep_alive{15'000};

  // Serialises the rewrites of the home's keys.env, so two saves never
  // read the same old text and lose each other's line.
  std::mutex keys_file_mutex;
};

}  // namespace sorvani::assist
