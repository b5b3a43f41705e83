#include "lang/plan/effects.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/json/value.h"
#include "daw/dsp/insert_params.h"
#include "lang/lexer/forms.h"
#include "lang/plan/numbers.h"

namespace sorvani::plan {
namespace {

bool effect_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

json::Value effect_type_only(std::string_view name) {
  json::Value object = json::Value::object();
  object["type"] = json::Value(name);
  return object;
}

// The effect with every parameter at its default; none for a name that is
// no effect.
std::optional<Effect> default_effect(std::string_view name) {
  auto defaults = read_json_value<Effect>(effect_type_only(name));
  if (!defaults) return std::nullopt;
  return std::move(defaults).value();
}

// The effect's parameter names in the sorted key order of its JSON form.
std::vector<std::string> effect_parameter_names(const std::optional<Effect>& defaults) {
  std::vector<std::string> names;
  if (!defaults) return names;
  const json::Value form = to_json_value(*defaults);
  for (const auto& [key, value] : form.as_object())
    if (key != "type") names.push_back(key);
  return names;
}

std::string effect_takes(std::string_view name, const std::vector<std::string>& names) {
  return std::string(name) + " takes: " + lexer::name_list(names);
}

// A value word as the effect's JSON reads it: a truth word, a number with
// its unit letters cut, or none. A "%" among the cut characters makes the
// number a percentage, so "mix 50%" is the half-wet mix a producer means.
std::optional<json::Value> effect_value(std::string_view word) {
  if (word == "true" || word == "yes" || word == "on") return json::Value(true);
  if (word == "false" || word == "no" || word == "off") return json::Value(false);
  bool percent = false;
  while (!word.empty() && (effect_ascii_letter(word.back()) || word.back() == '%')) {
    percent = percent || word.back() == '%';
    word.remove_suffix(1);
  }
  const auto number = read_number(word);
  if (!number) return std::nullopt;
  const double value = percent ? *number / 100 : *number;
  if (!std::isfinite(value)) return json::Value(nullptr);  // the effect refuses it
  return json::Value(value);
}

// A number outside the range the insert's processor uses. The mixer would
// only clamp it, so the plan would not render what it says. A value that is not
// finite is null by now, left to the effect's reading, which refuses it.
std::optional<Diagnostic> range_finding(const Effect& defaults, const std::string& effect, const std::string& name,
                                        std::string_view word, const json::Value& value, std::uint64_t line) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.as_number();
  const std::optional<kdsp::ParamSpec> spec = dsp::insert_param_spec(defaults, name);
  if (!spec || (number >= spec->min && number <= spec->max)) return std::nullopt;
  const std::string range = dsp::insert_range_text(*spec);
  return lexer::diag_error("plan:param-range",
                           effect + " " + name + " " + lexer::shown_name(word) + " is outside its range (" + range + ")",
                           "a number " + range, line);
}

}  // namespace

bool is_effect_name(std::string_view word) {
  return std::find(std::begin(kEffectNames), std::end(kEffectNames), word) != std::end(kEffectNames);
}

std::variant<Insert, Diagnostic> build_effect(const std::vector<std::string_view>& words,
                                              std::uint64_t line) {
  const std::string effect(words.front());
  const std::optional<Effect> defaults = default_effect(effect);
  const std::vector<std::string> names = effect_parameter_names(defaults);
  json::Value settings = effect_type_only(effect);
  for (std::size_t i = 1; i < words.size(); i += 2) {
    const std::string name(words[i]);
    if (i + 1 >= words.size()) {
      return lexer::diag_error("plan:param-value", effect + " " + lexer::shown_name(name) + " has no value",
                               "write `" + lexer::shown_name(name) + " <value>`", line);
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return lexer::diag_error("plan:unknown-param", effect + " has no parameter " + lexer::shown_name(name),
                               effect_takes(effect, names), line);
    }
    auto value = effect_value(words[i + 1]);
    if (!value) {
      return lexer::diag_error(
          "plan:param-value",
          effect + " " + name + ": cannot read " + lexer::shown_name(words[i + 1]), "a number, or true/false",
          line);
    }
    if (defaults) {
      if (auto refused = range_finding(*defaults, effect, name, words[i + 1], *value, line)) return *refused;
    }
    settings[name] = std::move(*value);
  }
  auto read = read_json_value<Effect>(settings);
  if (!read) {
    return lexer::diag_error("plan:effect", effect + ": " + read.error().text(), effect_takes(effect, names),
                             line);
  }
  return Insert{std::move(read).value(), false};
}

}  // namespace sorvani::plan
