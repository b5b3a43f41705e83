#include "lunvik/set_prompt/set_prompt.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "assist/provider_calls.h"
#include "base/text/text.h"
#include "lang/mix/checker.h"
#include "lang/mix/deck_tracks.h"
#include "lang/mix/reference.h"
#include "lunvik/live/set_snapshot.h"

namespace sorvani::set_prompt {
namespace {

constexpr std::string_view kFence = "```";
constexpr int kMostRounds = 2;

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string marker_list(const std::vector<Marker>& markers) {
  std::string out;
  for (const Marker& m : markers) {
    if (!out.empty()) out += ", ";
    out += m.id + " " + std::to_string(m.start_bar) + "-" +
           std::to_string(static_cast<std::int64_t>(m.end_bar) - 1);
  }
  return out;
}

// The track under the name a deck line reaches it by, so the lines the
// model writes from it name that track and no other.
std::string track_line(std::string_view deck_name, const Analysis& analysis) {
  return "\"" + std::string(deck_name) + "\": " + two_decimals(analysis.tempo) +
         " BPM, " + analysis.key.name + " (" + analysis.key.camelot + "), " +
         text::counted(track_bars(analysis), "bar") + "; markers (track bars): " + marker_list(analysis.markers) +
         "\n";
}

// The number of lines of a text, as the pieces between its line feeds.
std::uint64_t line_count(std::string_view text) {
  std::uint64_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

json::Value user_message(std::string content) {
  json::Value::Object message;
  message.emplace("content", json::Value(std::move(content)));
  message.emplace("role", json::Value("user"));
  return json::Value(std::move(message));
}

json::Value assistant_message(std::string content) {
  json::Value::Object message;
  message.emplace("content", json::Value(std::move(content)));
  message.emplace("role", json::Value("assistant"));
  return json::Value(std::move(message));
}

// The provider's failures are told as they are; only the refusals the
// route answers 409 carry a kind.
Error provider_failure(std::string text) { return fail(ErrorKind::unspecified, std::move(text)); }

// A call the provider's cap refused: the route answers 503.
Error cap_refusal(std::string text) { return fail(ErrorKind::busy, std::move(text)); }

// One non-streamed exchange: the answer's content, or the failure's text.
Result<std::string> exchange(assist::AssistantState& assistant, std::string_view provider,
                             std::string_view model, const json::Value& conversation,
                             const assist::StillWanted& still_wanted) {
  assist::CredentialsLookup found = assist::provider_credentials(assistant, provider);
  if (!found.credentials) return provider_failure(found.error);
  const assist::ProviderCredentials& credentials = *found.credentials;
  model_client::HttpRequest request =
      assist::chat_request_body(assistant, credentials, model, conversation, false, std::nullopt);
  request.reply_ceiling = assist::kSmallReplyCeiling;
  assist::wanted_also(request, still_wanted);
  assist::Outcome<model_client::HttpReply> exchanged =
      assist::provider_exchange(assistant, credentials, request);
  if (!exchanged.ok()) return cap_refusal(exchanged.error);
  const model_client::HttpReply& reply = *exchanged.value;
  if (!reply.ok()) return provider_failure(credentials.label + ": " + reply.error);
  auto parsed = json::parse_value(reply.body);
  if (!parsed.ok()) return provider_failure(credentials.label + ": " + parsed.error().text());
  if (reply.status < 200 || reply.status > 299) {
    return provider_failure(credentials.label + " (" + assist::status_text(reply.status) +
                            "): " + assist::provider_error_text(parsed.value()));
  }
  return assist::answer_content(parsed.value());
}

}  // namespace

std::uint32_t track_bars(const Analysis& analysis) {
  const double bars = std::ceil((analysis.seconds - analysis.first_beat) / (240.0 / analysis.tempo));
  if (std::isnan(bars) || bars < 1) return 1;
  if (bars >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(bars);
}

std::string track_lines(const SetFile& set) {
  const mix::DeckTracks names(mix::mix_tracks(set));
  std::string lines;
  for (std::size_t i = 0; i < set.tracks.size(); ++i) {
    if (set.tracks[i].analysis) lines += track_line(names.shown(i), *set.tracks[i].analysis);
  }
  return lines;
}

std::string prompt_text(const PromptParts& parts) {
  std::string text = mix::mix_language_reference();
  text += "\n\nThe set's tracks:\n";
  text += parts.track_lines;
  text += "\nThe set as it stands:\n----\n";
  text += parts.source;
  text += "\n----\n";
  if (parts.at) text += "The person points at " + *parts.at + ".\n";
  text += "Request: ";
  text += text::trim(parts.request);
  text += "\n\nAnswer with mix text only: the lines to add at the end of the set (deck lines and "
          "at-blocks). No prose and no code fences.";
  return text;
}

std::string lines_of_answer(std::string_view content) {
  std::string_view lines = text::trim(content);
  if (!lines.starts_with(kFence)) return std::string(lines);
  const std::size_t first_break = lines.find('\n');
  lines = first_break == std::string_view::npos ? std::string_view() : lines.substr(first_break + 1);
  while (lines.ends_with(kFence)) lines.remove_suffix(kFence.size());
  return std::string(text::trim(lines));
}

std::string candidate_text(std::string_view source, std::string_view lines) {
  return std::string(text::trim_end(source)) + "\n" + std::string(lines) + "\n";
}

std::string refusal_text(const CheckReport& report, std::string_view source) {
  const std::uint64_t source_lines = line_count(text::trim_end(source));
  std::string text = "The checker refused these lines:\n";
  bool first = true;
  for (const Diagnostic& d : report.diagnostics) {
    if (d.severity != Severity::error) continue;
    const std::uint64_t line = d.line > source_lines ? d.line - source_lines : 0;
    if (!first) text += "\n";
    text += "line " + std::to_string(line) + ": " + d.message + " -- " + d.remedy;
    first = false;
  }
  return text + "\nAnswer again with corrected mix text only.";
}

json::Value to_json_value(const MixLinesAnswer& answer) {
  json::Value::Object reply;
  reply.emplace("attempts", json::Value(answer.attempts));
  reply.emplace("check", sorvani::to_json_value(answer.check));
  reply.emplace("model", json::Value(answer.model));
  reply.emplace("text", json::Value(answer.text));
  reply.emplace("timeline", sorvani::to_json_value(answer.timeline));
  return json::Value(std::move(reply));
}

Result<MixLinesAnswer> ask_for_mix_lines(assist::AssistantState& assistant,
                                         const PromptParts& parts, const CheckCandidate& check,
                                         const assist::StillWanted& still_wanted) {
  std::optional<std::string> provider = assist::first_provider_with_key(assistant);
  if (!provider) return fail(ErrorKind::conflict, std::string(kNoAssistantKey));
  assist::Outcome<std::string> model =
      assist::default_chat_model(assistant, *provider, still_wanted);
  if (!model.ok()) return model.busy ? cap_refusal(model.error) : provider_failure(model.error);

  json::Value::Array conversation;
  conversation.push_back(user_message(prompt_text(parts)));
  MixLinesAnswer answer;
  for (int round = 1; round <= kMostRounds; ++round) {
    Result<std::string> content =
        exchange(assistant, *provider, *model.value, json::Value(conversation), still_wanted);
    if (!content) return std::move(content).error();
    answer.attempts = static_cast<std::uint32_t>(round);
    answer.model = *model.value;
    answer.text = lines_of_answer(*content);
    std::optional<mix::SetCheck> checked = check(candidate_text(parts.source, answer.text));
    if (!checked) return fail(ErrorKind::conflict, std::string(kSetClosed));
    answer.check = std::move(checked->report);
    answer.timeline.reset();
    if (checked->plan) answer.timeline = live::set_timeline(*checked->plan);
    if (answer.check.accepted || round == kMostRounds) break;
    conversation.push_back(assistant_message(std::move(content).value()));
    conversation.push_back(user_message(refusal_text(answer.check, parts.source)));
  }
  return answer;
}

}  // namespace sorvani::set_prompt
