/*
 * Fills the assistant's provider table at start-up and answers questions about it afterwards.
 * keys_env_paths names the candidate files, new_assistant reads them and settles one key per row,
 * and the lookup functions then copy what they need out of the table. Those lookups hold the
 * table's mutex in shared mode and return copies, so no caller keeps a reference into a row that a
 * later save may change. An address check for loopback hosts stands apart from the table.
 */
#include "assist/assistant.h"

#include <cstdlib>

#include "assist/keys_env.h"
#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::assist {
namespace {

// A keys file is a handful of lines; a huge one is not read.
constexpr std::uint64_t kKeysFileLimit = 1 << 20;

// Resolves the running program through Linux's /proc link; where that link cannot be read the
// result is none, and keys_env_paths leaves this candidate out.
std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Reduces the key to whether there is one; its text is not copied into the public entry.
ProviderInfo info_of(const Provider& row) {
  return {row.id, row.label, row.key.has_value(), row.key_source};
}

}  // namespace

std::vector<Provider> built_in_providers(const ProviderAddresses& addresses) {
  return {
      {"openai", "OpenAI", addresses.openai, "OPENAI_API_KEY", std::nullopt, std::nullopt},
      {"deepseek", "DeepSeek", addresses.deepseek, "DEEPSEEK_API_KEY", std::nullopt, std::nullopt},
  };
}

std::vector<ProviderInfo> list_providers(const AssistantState& assistant) {
  std::shared_lock lock(assistant.providers_mutex);
  std::vector<ProviderInfo> out;
  out.reserve(assistant.providers.size());
  for (const Provider& row : assistant.providers) out.push_back(info_of(row));
  return out;
}

// Returns either credentials with an empty error or no credentials with the message to show. A
// known provider without a key and an unknown id get different messages.
CredentialsLookup provider_credentials(const AssistantState& assistant, std::string_view id) {
  std::shared_lock lock(assistant.providers_mutex);
  for (const Provider& row : assistant.providers) {
    if (row.id != id) continue;
    if (!row.key) {
      return {std::nullopt,
              "no " + row.label + " key: add one under Settings (the key icon in the title bar)"};
    }
    return {ProviderCredentials{row.id, row.label, row.base_url, row.key_var, *row.key,
                                row.key_source.value_or("")},
            {}};
  }
  return {std::nullopt, "unknown provider " + std::string(id)};
}

std::optional<std::string> first_provider_with_key(const AssistantState& assistant) {
  std::shared_lock lock(assistant.providers_mutex);
  for (const Provider& row : assistant.providers) {
    if (row.key) return row.id;
  }
  return std::nullopt;
}

// The order is the precedence: new_assistant takes the first file that names a variable. An unset
// or empty HOME drops the last candidate.
std::vector<std::filesystem::path> keys_env_paths(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> paths{home / "keys.env"};
  if (auto folder = program_folder()) paths.push_back(*folder / "keys.env");
  if (const char* profile = std::getenv("HOME"); profile && *profile) {
    paths.push_back(std::filesystem::path(profile) / ".sorvani" / "keys.env");
  }
  return paths;
}

std::optional<KeysEnvFile> read_keys_env(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path, kKeysFileLimit);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return KeysEnvFile{path, parse_keys_env(*bytes)};
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::shared_ptr<AssistantState> new_assistant(const std::vector<std::filesystem::path>& key_files,
                                              EnvironmentLookup environment,
                                              const ProviderAddresses& addresses) {
  std::vector<KeysEnvFile> files;
  for (const auto& path : key_files) {
    if (auto file = read_keys_env(path)) files.push_back(std::move(*file));
  }
  auto assistant = std::make_shared<AssistantState>();
  assistant->providers = built_in_providers(addresses);
  for (Provider& row : assistant->providers) {
    // A null lookup function counts as an environment with no variables.
    auto from_env = environment ? environment(row.key_var.c_str()) : std::nullopt;
    // A variable holding only blanks falls through to the files instead of hiding a key stored
    // there.
    if (from_env && text::is_valid_utf8(*from_env) && !text::trim(*from_env).empty()) {
      row.key = std::string(text::trim(*from_env));
      row.key_source = "environment";
      continue;
    }
    for (const KeysEnvFile& file : files) {
      auto found = file.entries.find(row.key_var);
      if (found == file.entries.end()) continue;
      row.key = found->second;
      row.key_source = fs::display(file.path);
      break;
    }
  }
  return assistant;
}

bool is_loopback_address(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // No user part: "127.0.0.1@evil.example" must not pass.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // A bracketed IPv6 host holds colons itself, so it is handled before the port is cut off at the
  // first colon.
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    return host.substr(1, close - 1) == "::1";
  }
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace sorvani::assist
