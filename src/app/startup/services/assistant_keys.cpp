/*
 * Builds the assistant's provider state by handing the key files, the environment reader and the
 * address overrides of one KeySources to assist. Only provider_addresses decides anything here;
 * the other functions forward their arguments unchanged.
 */
#include "app/startup/services/assistant_keys.h"

#include "assist/keys_env.h"
#include "base/log/log.h"

namespace sorvani::app::services {

std::optional<std::string> process_environment(const char* name) {
  return assist::process_environment(name);
}

std::vector<std::filesystem::path> keys_env_paths(const std::filesystem::path& home) {
  return assist::keys_env_paths(home);
}

std::map<std::string, std::string> parse_keys_env(std::string_view text) {
  return assist::parse_keys_env(text);
}

assist::ProviderAddresses provider_addresses(const KeySources& sources) {
  assist::ProviderAddresses addresses;
  // Without a reader, which is the KeySources default, no override is looked up.
  if (!sources.environment) return addresses;
  const auto take = [&sources](const char* variable, std::string& address) {
    std::optional<std::string> given = sources.environment(variable);
    if (!given || given->empty()) return;
    if (!assist::is_loopback_address(*given)) {
      log::get("sorvani")->warn("{} is not a loopback address; the provider's own is used",
                                variable);
      return;
    }
    while (given->ends_with('/')) given->pop_back();
    // Reached only by a non-empty loopback value, with its trailing slashes gone: one ending in
    // "8080//" is stored ending in "8080".
    address = *given;
  };
  take("SORVANI_OPENAI_BASE_URL", addresses.openai);
  take("SORVANI_DEEPSEEK_BASE_URL", addresses.deepseek);
  return addresses;
}

std::shared_ptr<assist::AssistantState> new_assistant(const KeySources& sources) {
  return assist::new_assistant(sources.key_files, sources.environment, provider_addresses(sources));
}

}  // namespace sorvani::app::services
