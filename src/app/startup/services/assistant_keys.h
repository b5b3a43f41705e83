#pragma once
// The assistant as the start-up builds it: the provider table filled with
// the keys found in the environment and the keys.env files, and the
// providers' addresses, which tests may point at a loopback fake through
// the environment (and nothing else may change).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"

namespace sorvani::app::services {

// <home>/keys.env, keys.env beside the program, ~/.sorvani/keys.env.
std::vector<std::filesystem::path> keys_env_paths(const std::filesystem::path& home);

std::map<std::string, std::string> parse_keys_env(std::string_view text);

// What the table is built from, kept apart so it can be checked without
// touching the real environment.
struct KeySources {
  std::vector<std::filesystem::path> key_files;
  // The value of an environment variable, or none.
  std::optional<std::string> (*environment)(const char* name) = nullptr;
};

std::optional<std::string> process_environment(const char* name);

// The providers' https addresses, or SORVANI_OPENAI_BASE_URL and
// SORVANI_DEEPSEEK_BASE_URL where they name a loopback address (a test's
// fake provider); any other value is ignored, with a warning, so a key
// never travels to a host the environment slipped in.
assist::ProviderAddresses provider_addresses(const KeySources& sources);

// The two built-in providers, "openai" then "deepseek": a key from the
// environment (source "environment") wins over the first key file that
// names it (source: that file's path). Never fails; unreadable files are
// skipped.
std::shared_ptr<assist::AssistantState> new_assistant(const KeySources& sources);

}  // namespace sorvani::app::services
