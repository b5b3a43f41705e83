#pragma once
// Mix lines from the model for the open set. The prompt gives the model
// the mix language's reference, the set's analysed tracks, its set.mix,
// what the producer points at and their wish; the answer's lines are
// appended to the set and checked. When the checker refuses them the model
// gets one more round with the findings, each on the proposed line it
// concerns. Nothing is written: the producer accepts the lines in the set
// view. The exchanges block, waiting on the provider: run ask_for_mix_lines
// with async::spawn_outside_call.
//
// The prompt's track line for an analysed track, e.g.
//   "x.wav": 120.00 BPM, A minor (8A), 30 bars; markers (track bars): drop 33-48

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assist/assistant.h"
#include "base/error/error.h"
#include "base/json/value.h"
#include "lang/mix/checker.h"
#include "records/check_report.h"
#include "records/live_set.h"
#include "records/live_set_reply.h"

namespace sorvani::set_prompt {

// The refusals the route answers 409 (ErrorKind::conflict); a call the
// provider's cap refused is ErrorKind::busy (503); every other failure of
// ask_for_mix_lines is the provider's (502).
inline constexpr std::string_view kNoAssistantKey = "no assistant key is set: add one in Settings";
inline constexpr std::string_view kSetClosed = "the set was closed";

// The track's length in whole bars of four beats from its first beat: at
// least 1, at most the largest u32 (a length that is not a number is 1).
std::uint32_t track_bars(const Analysis& analysis);

// One line (with its line feed) per track that has an analysis, in the
// set's order, each under the name a deck line reaches it by (its file
// name, or its id where two tracks share a file name); tracks without one
// are left out.
std::string track_lines(const SetFile& set);

struct PromptParts {
  std::string track_lines;
  std::string source;                // set.mix as read
  std::optional<std::string> at;     // what the producer points at
  std::string request;               // trimmed into the prompt
};

// The first message to the model.
std::string prompt_text(const PromptParts& parts);

// The mix lines of an answer: trimmed; a code fence's opening line and its
// closing backticks removed.
std::string lines_of_answer(std::string_view content);

// The set with the lines appended: the source without its trailing white
// space, a line feed, the lines, a line feed.
std::string candidate_text(std::string_view source, std::string_view lines);

// What the model is told after a refusal: the errors of `report`, each on
// its proposed line ("line 2: ..."; 0 inside the existing source).
std::string refusal_text(const CheckReport& report, std::string_view source);

struct MixLinesAnswer {
  std::uint32_t attempts = 1;  // the round that gave it: 1 or 2
  CheckReport check;           // the set with the lines appended
  std::string model;
  std::string text;            // the lines
  std::optional<SetTimeline> timeline;
};

// {"attempts", "check", "model", "text", "timeline"}.
json::Value to_json_value(const MixLinesAnswer& answer);

// Checks a candidate against the set open now; none when no set is open.
using CheckCandidate = std::function<std::optional<mix::SetCheck>(std::string_view candidate)>;

// Asks the first provider holding a key, at most two rounds; the calls
// end as soon as `still_wanted` says no (the request was dropped).
Result<MixLinesAnswer> ask_for_mix_lines(assist::AssistantState& assistant,
                                         const PromptParts& parts, const CheckCandidate& check,
                                         const std::function<bool()>& still_wanted = {});

}  // namespace sorvani::set_prompt
