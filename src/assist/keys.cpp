#include "assist/keys.h"

#include "assist/provider_calls.h"
#include "base/fs/document_store.h"
#include "base/text/text.h"

namespace sorvani::assist {
namespace {

// keys.env as a document: its bytes as they are (a line the producer
// wrote in another encoding is kept, not dropped), written as given, a
// secret.
fs::DocumentStore<std::string>& keys_env_store() {
  static fs::DocumentStore<std::string> store([] {
    fs::DocumentFormat<std::string> format;
    format.name = "keys.env";
    format.read_limit = 1 << 20;
    // A text past the reading's ceiling would be saved and then never read
    // back.
    format.read = [limit = format.read_limit](std::string_view bytes) -> Result<std::string> {
      if (bytes.size() > limit) return fail(ErrorKind::too_large, "a keys file is at most 1048576 bytes");
      return std::string(bytes);
    };
    format.write = [](const std::string& text) { return text; };
    format.write_options.mode = 0600;
    return format;
  }());
  return store;
}

}  // namespace

void own_key_documents(fs::DocumentOwners& owners) {
  owners.own(fs::DocumentRoot::home, {"keys.env"}, keys_env_store());
}

KeyChange save_provider_key(AssistantState& assistant, const std::filesystem::path& home,
                            std::string_view provider, const std::optional<std::string>& key) {
  std::string variable;
  {
    std::shared_lock lock(assistant.providers_mutex);
    for (const Provider& row : assistant.providers) {
      if (row.id == provider) variable = row.key_var;
    }
  }
  if (variable.empty()) return {"unknown provider " + std::string(provider), false};

  std::optional<std::string> trimmed;
  if (key && !text::trim(*key).empty()) trimmed = std::string(text::trim(*key));
  if (trimmed && !looks_like_api_key(*trimmed)) return {std::string(kNotAnApiKey), false};

  const std::filesystem::path target = home / "keys.env";
  std::lock_guard saving(assistant.keys_file_mutex);
  // Only a missing file counts as empty: one that is there but does not
  // read (a folder, a device, no access) would lose the producer's other
  // lines if it were replaced.
  Result<std::string> old = keys_env_store().load(target);
  std::error_code ec;
  if (!old && std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found) {
    return {"could not read " + fs::save_failure({}, target, std::move(old).error(), fs::FileUse::read).message,
            false};
  }
  const std::string text = keys_env_with_key(old ? *old : std::string(), variable, trimmed);
  if (Status made = fs::create_folders(home); !made) {
    return {fs::save_failure({}, home, std::move(made).error()).message, false};
  }
  if (fs::DocumentSave saved = keys_env_store().save(target, text)) {
    return {"could not write " + fs::save_failure({}, target, Error(saved->message)).message, false};
  }
  {
    std::unique_lock lock(assistant.providers_mutex);
    for (Provider& row : assistant.providers) {
      if (row.id != provider) continue;
      row.key = trimmed;
      row.key_source = trimmed ? std::optional<std::string>(fs::display(target)) : std::nullopt;
    }
  }
  forget_models(assistant, provider);
  return {std::nullopt, trimmed.has_value()};
}

}  // namespace sorvani::assist
