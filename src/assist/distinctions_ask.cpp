/*
 * Runs one blocking request from measurements to an answer: it picks the model, finds the
 * credentials, sends the prompt as a single user message and reads the names out of the reply.
 * Each step returns early, and the kind it returns decides whether the caller has a reason to show
 * or nothing to say.
 */
#include "assist/distinctions_ask.h"

#include "assist/distinctions/distinctions.h"
#include "assist/provider_calls.h"

namespace sorvani::assist {
namespace {

DistinctionsAnswer failed(std::string model, std::string why) {
  DistinctionsAnswer answer;
  answer.kind = DistinctionsAnswer::Kind::failed;
  answer.model = std::move(model);
  answer.failure = std::move(why);
  return answer;
}

}  // namespace

std::string distinctions_user_text(const std::vector<Measurement>& measurements) {
  std::string text(distinctions::kDistinctionPrompt);
  // measurement_line adds no line feed, so it is added here; the prompt already ends with one,
  // which puts the first measurement on its own line.
  for (const Measurement& m : measurements) text += distinctions::measurement_line(m) + "\n";
  return text;
}

DistinctionsAnswer ask_distinctions(AssistantState& assistant, std::string_view provider,
                                    const std::vector<Measurement>& measurements) {
  Outcome<std::string> model = default_chat_model(assistant, provider);
  // The default answer has kind `nothing`, so having no model is silent, while missing credentials
  // below are a reported failure.
  if (!model.ok()) return {};
  CredentialsLookup found = provider_credentials(assistant, provider);
  if (!found.credentials) return failed(*model.value, found.error);
  // Refers into `found`, which must stay alive until the last use of the label.
  const ProviderCredentials& credentials = *found.credentials;

  json::Value::Object message;
  message.emplace("content", json::Value(distinctions_user_text(measurements)));
  message.emplace("role", json::Value("user"));
  json::Value::Array messages;
  messages.emplace_back(std::move(message));
  model_client::HttpRequest request = chat_request_body(
      assistant, credentials, *model.value, json::Value(std::move(messages)), false, std::nullopt);
  request.reply_ceiling = kSmallReplyCeiling;
  Outcome<model_client::HttpReply> exchanged = provider_exchange(assistant, credentials, request);
  if (!exchanged.ok()) return failed(*model.value, exchanged.error);
  const model_client::HttpReply& reply = *exchanged.value;
  if (!reply.ok()) return failed(*model.value, credentials.label + ": " + reply.error);
  auto parsed = json::parse_value(reply.body);
  // Parsed ahead of the status check because an error status takes its explanation from the same
  // JSON body.
  if (!parsed.ok()) return failed(*model.value, credentials.label + ": " + parsed.error().text());
  if (reply.status < 200 || reply.status > 299) {
    return failed(*model.value, credentials.label + " (" + status_text(reply.status) +
                                    "): " + provider_error_text(parsed.value()));
  }
  distinctions::DistinctionsOutcome outcome = distinctions::parse_model_words_reply(
      answer_content(parsed.value()), distinctions::kAssistantQualityWords);
  // The exchange itself worked, so an answer without usable names is silence and the parser's
  // reason is dropped.
  if (outcome.error) return {};
  DistinctionsAnswer answer;
  answer.kind = DistinctionsAnswer::Kind::found;
  answer.model = *model.value;
  answer.distinctions = std::move(outcome.distinctions);
  return answer;
}

}  // namespace sorvani::assist
