#pragma once
// The distinctions a piece of audio draws: short snake_case phrases naming
// properties the material has or lacks (sub_heavy, wide_stereo), never
// judgements of its quality. The instruction a model is given, the lines
// of measurements it is shown, and the strict reader of its answer.

#include <array>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "records/measurement.h"

namespace sorvani::distinctions {

// The instruction that opens every request, up to and including the line
// feed after "Measurements taken of the material:".
extern const std::string_view kDistinctionPrompt;

// Words that disqualify a distinction when one of its "_"-separated parts
// is one of them: the render observation's list, and the assistant's,
// which also refuses "poor".
inline constexpr std::array<std::string_view, 17> kQualityWords = {
    "bad",  "good",  "best",  "nice",   "weak",    "worse",   "worst",     "muddy",
    "clean", "harsh", "better", "strong", "amateur", "quality", "pleasing", "excellent",
    "professional"};
inline constexpr std::array<std::string_view, 18> kAssistantQualityWords = {
    "bad",   "good",  "best",   "nice",   "poor",    "weak",    "worse",    "worst",     "muddy",
    "clean", "harsh", "better", "strong", "amateur", "quality", "pleasing", "excellent",
    "professional"};

// "loudness.integrated = -9.412 LUFS (resolved to 0.1000)": the value with
// three decimals, the floor with four; no line feed.
std::string measurement_line(const Measurement& measurement);

// Exactly one of the two carries something.
struct DistinctionsOutcome {
  std::vector<std::string> distinctions;  // 1 to 8, unique, in byte order
  std::optional<std::string> error;       // why there is none
};

// Reads the first "{" to the last "}" of the answer as one JSON object and
// cleans the strings of its "distinctions" array: trimmed, ASCII lower
// case, every other character than a letter or digit one "_", no "_" at
// either end, at most 48 bytes, no quality word among its parts. Never
// fails otherwise than through `error`.
DistinctionsOutcome parse_model_words_reply(
    std::string_view reply, std::span<const std::string_view> quality_words = kQualityWords);

// The member "distinctions" of an object, whatever its type; none for
// another value or an object without it (the name matched exactly).
const json::Value* json_get_distinctions(const json::Value& value);

}  // namespace sorvani::distinctions
