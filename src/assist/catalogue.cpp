/*
 * Sorts provider model ids by their spelling alone and picks a default from a list. pick_model
 * keeps the flagship ids, orders them by model_version and takes the last; deepseek follows its
 * own short rule.
 */
#include "assist/catalogue.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace sorvani::assist {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_date_part(std::string_view part) {
  return part.size() == 4 && part.starts_with("20") && std::all_of(part.begin(), part.end(), is_digit);
}

// Checks each dash-separated part: "gpt-4o-2024-08-06" is dated because of "2024", while
// "gpt-4-0613" is not, as "0613" does not start with "20".
bool has_date_part(std::string_view model) {
  while (true) {
    const auto dash = model.find('-');
    if (is_date_part(model.substr(0, dash))) return true;
    if (dash == std::string_view::npos) return false;
    model.remove_prefix(dash + 1);
  }
}

}  // namespace

bool is_chat_model(std::string_view provider, std::string_view model) {
  if (provider == "deepseek") return true;
  // The digit after the "o" matters: "o3" passes, "omni-moderation-latest" does not.
  const bool chat_form = model.starts_with("gpt-") || model.starts_with("chatgpt-") ||
                         (model.size() >= 2 && model[0] == 'o' && is_digit(model[1]));
  if (!chat_form) return false;
  constexpr std::array<std::string_view, 11> kOther{
      "audio", "realtime", "tts", "transcribe", "image", "search",
      "embedding", "instruct", "dall", "moderation", "codex"};
  for (const std::string_view word : kOther) {
    if (model.find(word) != std::string_view::npos) return false;
  }
  return true;
}

// Ids of the "chatgpt-" and "o3" forms are chat models but not flagships, so pick_model reaches
// them only through its fallback to the first id.
bool is_flagship_model(std::string_view model) {
  if (model.size() < 4 || !model.starts_with("gpt-")) return false;
  if (model.find("mini") != std::string_view::npos) return false;
  if (model.find("nano") != std::string_view::npos) return false;
  if (has_date_part(model)) return false;
  return model.find("chat-latest") == std::string_view::npos;
}

double model_version(std::string_view model) {
  while (model.starts_with("gpt-")) model.remove_prefix(4);
  std::size_t run = 0;
  while (run < model.size() && (is_digit(model[run]) || model[run] == '.')) ++run;
  const std::string_view digits = model.substr(0, run);
  double version = 0;
  // A lone point or a second point is no number: 0. "4." and ".5" read.
  if (std::count(digits.begin(), digits.end(), '.') <= 1 && digits != ".") {
    std::string text(digits);
    if (text.starts_with('.')) text.insert(0, "0");
    if (text.ends_with('.')) text.pop_back();
    if (!text.empty()) {
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
      if (ec != std::errc() || end != text.data() + text.size()) version = 0;
    }
  }
  // The small step ranks "gpt-4o" at 4.05, above "gpt-4" at 4 and below "gpt-4.1" at 4.1.
  if (run < model.size() && model[run] == 'o') version += 0.05;
  return version;
}

std::optional<std::string> pick_model(std::string_view provider,
                                      const std::vector<std::string>& models) {
  if (models.empty()) return std::nullopt;
  if (provider == "deepseek") {
    if (std::find(models.begin(), models.end(), "deepseek-chat") != models.end()) {
      return std::string("deepseek-chat");
    }
    return models.front();
  }
  std::vector<std::string> flagships;
  for (const std::string& model : models) {
    if (is_flagship_model(model)) flagships.push_back(model);
  }
  if (flagships.empty()) return models.front();
  // Sorts ascending with the winner at the back. At equal versions the longer id goes first, so
  // "gpt-4" beats "gpt-4-0613"; the stable sort leaves the last listed id at the back when lengths
  // match too.
  std::stable_sort(flagships.begin(), flagships.end(), [](const std::string& a, const std::string& b) {
    const double va = model_version(a);
    const double vb = model_version(b);
    if (va != vb) return va < vb;
    return a.size() > b.size();
  });
  return flagships.back();
}

}  // namespace sorvani::assist
