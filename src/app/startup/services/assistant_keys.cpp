#include "app/startup/services/assistant_keys.h"

#include <cstdlib>

#include "base/fs/fs.h"

namespace sorvani::app::services {

namespace {

struct BuiltInProvider {
  const char* id;
  const char* label;
  const char* key_variable;
};

constexpr BuiltInProvider kProviders[] = {
    {"openai", "OpenAI", "OPENAI_API_KEY"},
    {"deepseek", "DeepSeek", "DEEPSEEK_API_KEY"},
};

// A keys file is a handful of lines; a huge one is not read.
constexpr std::uint64_t kKeysFileLimit = 1 << 20;

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view strip_quotes(std::string_view value) {
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && quote(value.back())) value.remove_suffix(1);
  return value;
}

std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::filesystem::path> keys_env_paths(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> paths{home / "keys.env"};
  if (auto folder = program_folder()) paths.push_back(*folder / "keys.env");
  if (const char* profile = std::getenv("HOME"); profile && *profile) {
    paths.push_back(std::filesystem::path(profile) / ".sorvani" / "keys.env");
  }
  return paths;
}

std::map<std::string, std::string> parse_keys_env(std::string_view text) {
  std::map<std::string, std::string> keys;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line.remove_prefix(7);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, equals));
    const std::string_view value = strip_quotes(trim(line.substr(equals + 1)));
    if (value.empty()) continue;
    keys[std::string(name)] = std::string(value);
  }
  return keys;
}

std::shared_ptr<assist::Assistant> new_assistant(const KeySources& sources) {
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> files;
  for (const auto& path : sources.key_files) {
    auto text = fs::read_file(path, kKeysFileLimit);
    if (text) files.emplace_back(fs::display(path), parse_keys_env(*text));
  }
  auto assistant = std::make_shared<assist::Assistant>();
  for (const auto& provider : kProviders) {
    assist::ProviderInfo info{provider.id, provider.label, false, std::nullopt};
    auto from_env = sources.environment ? sources.environment(provider.key_variable) : std::nullopt;
    if (from_env && !trim(*from_env).empty()) {
      info.available = true;
      info.key_source = "environment";
    } else {
      for (const auto& [path, keys] : files) {
        if (keys.count(provider.key_variable)) {
          info.available = true;
          info.key_source = path;
          break;
        }
      }
    }
    assistant->providers.push_back(std::move(info));
  }
  return assistant;
}

}  // namespace sorvani::app::services
