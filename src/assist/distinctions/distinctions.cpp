/*
 * Supplies both ends of a model exchange: the prompt text with its measurement lines, and the
 * reader that turns a free-form reply into a short list of names. The reader cuts the JSON out of
 * the reply, normalises each string, filters it, then sorts, dedupes and caps what is left.
 * Unusable entries are dropped one by one; the whole reply fails only when its JSON cannot be read
 * or no name survives. Nothing here keeps state between calls.
 */
#include "assist/distinctions/distinctions.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/value.h"
#include "base/text/text.h"

namespace sorvani::distinctions {

const std::string_view kDistinctionPrompt =
    "You are naming the distinctions a piece of audio draws. You are NOT judging it.\n"
    "\n"
    "Rules:\n"
    "- Return ONLY a JSON object of the form {\"distinctions\": [\"...\", \"...\"]}.\n"
    "- Each distinction is a short lowercase snake_case phrase naming a property the\n"
    "  material either has or lacks, e.g. sub_heavy, mid_scooped, short_decay,\n"
    "  wide_stereo, gritty_saturation.\n"
    "- Name at most 8. Fewer is better than invented ones.\n"
    "- NEVER include quality words: good, bad, better, professional, muddy, clean.\n"
    "- NEVER rank, score, or recommend anything.\n"
    "\n"
    "Measurements taken of the material:\n";

namespace {

// In bytes, which equal characters here because a name is pure ASCII once snake_case has run. A
// longer name is dropped, not cut.
constexpr std::size_t kLongestDistinction = 48;
constexpr std::size_t kMostDistinctions = 8;

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Lower-cased ASCII letters and digits kept, every other character (of
// however many bytes) one "_", then no "_" at either end.
std::string snake_case(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = text::next_code_point(text, at);
    if (!is_ascii_alnum(c)) {
      out += '_';
    } else {
      // The cast loses nothing, since only ASCII letters and digits reach this branch.
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  // Only the ends are stripped, so inner runs stay: "Sub-Heavy!" gives "sub_heavy", but "sub,
  // heavy" gives "sub__heavy". Text without a letter or digit gives an empty string, which the
  // caller skips.
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

// Compares whole parts, not substrings: with "clean" listed, "very_clean" is refused and
// "unclean_tone" passes. The name must already be lower case, as the comparison is exact.
bool judges_quality(std::string_view name, std::span<const std::string_view> words) {
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (std::find(words.begin(), words.end(), part) != words.end()) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

DistinctionsOutcome failed(std::string error) {
  DistinctionsOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

std::string measurement_line(const Measurement& m) {
  return fmt::format("{} = {:.3f} {} (resolved to {:.4f})", m.channel, m.value, m.unit, m.floor);
}

const json::Value* json_get_distinctions(const json::Value& value) {
  if (value.kind() != json::Value::Kind::Object) return nullptr;
  return value.find("distinctions");
}

DistinctionsOutcome parse_model_words_reply(std::string_view reply,
                                            std::span<const std::string_view> quality_words) {
  // Taking the outermost braces lets the model wrap its object in prose or a code fence. A stray
  // brace in that prose widens the slice, and the parse below then fails.
  const std::size_t open = reply.find('{');
  if (open == std::string_view::npos) return failed("model returned no JSON object");
  const std::size_t close = reply.rfind('}');
  if (close == std::string_view::npos || close < open) {
    return failed("model returned an unterminated JSON object");
  }
  auto value = json::parse_value(reply.substr(open, close - open + 1));
  if (!value.ok()) return failed("model reply was not valid JSON: " + value.error().text());

  std::vector<std::string> names;
  // Points into `value`, which has to outlive the loop. A missing or non-array member leaves
  // `names` empty and ends in the last failure below.
  const json::Value* listed = json_get_distinctions(value.value());
  if (listed && listed->kind() == json::Value::Kind::Array) {
    for (const json::Value& element : listed->as_array()) {
      if (element.kind() != json::Value::Kind::String) continue;
      std::string name = snake_case(text::trim(element.as_string()));
      if (name.empty() || name.size() > kLongestDistinction || judges_quality(name, quality_words)) continue;
      names.push_back(std::move(name));
    }
  }
  // std::unique removes only adjacent duplicates, so the sort must come first. Capping last keeps
  // duplicates from using up places, and the eight kept are the first in byte order, not the first
  // the model named.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > kMostDistinctions) names.resize(kMostDistinctions);
  if (names.empty()) return failed("model drew no usable distinctions");
  DistinctionsOutcome outcome;
  outcome.distinctions = std::move(names);
  return outcome;
}

}  // namespace sorvani::distinctions
