#pragma once
// The assistant's provider table (its state is in assist_state.h): the rows,
// what the routes and the banner show of them, and the credentials a call
// takes. Built once at start-up (the keys it found), kept for the life of
// the studio.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assist_state.h"
#include "records/replies.h"

namespace sorvani::assist {

// A provider's public entry, as the routes and the banner show it: the
// studio's provider status record (never its key).
using ProviderInfo = ProviderStatus;

// A copy of a row that holds a key, for one caller's requests; later
// changes of the table do not reach it.
struct ProviderCredentials {
  std::string id;
  std::string label;
  std::string base_url;
  std::string key_var;
  std::string key;
  std::string key_source;
};

// The providers' addresses. Tests point them at a loopback fake, only
// through the start-up's environment (never through a route).
struct ProviderAddresses {
  std::string openai = "https://api.openai.com/v1";
  std::string deepseek = "https://api.deepseek.com";
};

// The two rows, without keys, in table order.
std::vector<Provider> built_in_providers(const ProviderAddresses& addresses = {});

// A snapshot of the table under its read lock, in table order.
std::vector<ProviderInfo> list_providers(const AssistantState& assistant);

// The row's copy with its key. Fails with "unknown provider {id}" or
// "no {label} key: add one under Settings (the key icon in the title bar)".
struct CredentialsLookup {
  std::optional<ProviderCredentials> credentials;
  std::string error;
};
CredentialsLookup provider_credentials(const AssistantState& assistant, std::string_view id);

// The id of the first row, in table order, that holds a key.
std::optional<std::string> first_provider_with_key(const AssistantState& assistant);

// ---- keys.env

// The candidate files, in the order they are consulted: keys.env in the
// studio home, beside the running program, in ~/.sorvani.
std::vector<std::filesystem::path> keys_env_paths(const std::filesystem::path& home);

struct KeysEnvFile {
  std::filesystem::path path;
  std::map<std::string, std::string> entries;
};

// The file read as UTF-8 text and parsed; none when it cannot be read as
// such for any reason.
std::optional<KeysEnvFile> read_keys_env(const std::filesystem::path& path);

// The value of an environment variable, or none.
using EnvironmentLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> process_environment(const char* name);

// The table filled from the environment (a non-blank variable wins) and
// then the first file that names the provider's variable. Never fails.
std::shared_ptr<AssistantState> new_assistant(const std::vector<std::filesystem::path>& key_files,
                                              EnvironmentLookup environment,
                                              const ProviderAddresses& addresses = {});

// Whether an address may stand in for a provider's: http or https on a
// loopback host (127.0.0.0/8, ::1, localhost) only.
bool is_loopback_address(std::string_view url);

}  // namespace sorvani::assist
