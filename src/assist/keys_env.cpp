#include "assist/keys_env.h"

#include "base/text/text.h"

namespace sorvani::assist {
namespace {

constexpr std::size_t kLongestKey = 400;

std::string_view strip_quotes(std::string_view value) {
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && quote(value.back())) value.remove_suffix(1);
  return value;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::map<std::string, std::string> parse_keys_env(std::string_view text) {
  std::map<std::string, std::string> keys;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line.remove_prefix(7);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text::trim(line.substr(0, equals));
    const std::string_view value = strip_quotes(text::trim(line.substr(equals + 1)));
    if (value.empty()) continue;
    keys[std::string(name)] = std::string(value);
  }
  return keys;
}

bool looks_like_api_key(std::string_view key) {
  if (key.size() > kLongestKey) return false;
  for (std::size_t at = 0; at < key.size();) {
    const char32_t c = text::next_code_point(key, at);
    if (text::is_white_space(c) || is_control(c) || c == '"' || c == '\'') return false;
  }
  return true;
}

std::vector<std::string> keys_env_without_key(std::string_view text, std::string_view variable) {
  std::vector<std::string> kept;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    std::string_view rest = text::trim(line);
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    const auto equals = rest.find('=');
    if (equals != std::string_view::npos && text::trim(rest.substr(0, equals)) == variable) {
      continue;
    }
    kept.emplace_back(line);
  }
  return kept;
}

std::string keys_env_with_key(std::string_view old_text, std::string_view variable,
                              const std::optional<std::string>& key) {
  std::vector<std::string> lines = keys_env_without_key(old_text, variable);
  if (key) lines.push_back(std::string(variable) + "=" + *key);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  if (!text.empty()) text += '\n';
  return text;
}

}  // namespace sorvani::assist
