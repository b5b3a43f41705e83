#pragma once
// The assistant's provider table as the start-up builds it: which cloud
// providers have a key, and where the key came from. The assistant proper
// (requests to the providers) is not part of this build; this is the
// stand-in that fills the table it will take over.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "server/state/app_state.h"

namespace sorvani::app::services {

// Where provider keys may be written down, in the order they are consulted:
// <home>/keys.env, keys.env beside the program, ~/.sorvani/keys.env.
// Only builds paths; nothing is read.
std::vector<std::filesystem::path> keys_env_paths(const std::filesystem::path& home);

// NAME=value lines: trimmed, "#" comments and blank lines skipped, an
// "export " prefix dropped, quotes stripped from the value's ends, empty
// values and lines without "=" skipped; a later name replaces an earlier.
std::map<std::string, std::string> parse_keys_env(std::string_view text);

// What the table is built from, kept apart so it can be checked without
// touching the real environment.
struct KeySources {
  std::vector<std::filesystem::path> key_files;
  // The value of an environment variable, or none.
  std::optional<std::string> (*environment)(const char* name) = nullptr;
};

std::optional<std::string> process_environment(const char* name);

// The two built-in providers, "openai" then "deepseek": a key from the
// environment (source "environment") wins over the first key file that
// names it (source: that file's path). Never fails; unreadable files are
// skipped.
std::shared_ptr<assist::Assistant> new_assistant(const KeySources& sources);

}  // namespace sorvani::app::services
