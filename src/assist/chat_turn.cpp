/*
 * Sends one chat turn to a provider and turns the streamed reply into ChatEvents. stream_chat_turn
 * fetches the credentials, builds the body in the Responses form for openai or the
 * chat-completions form otherwise, and runs the exchange. Body bytes pass through StreamLines,
 * which cuts them into "data:" payloads, to a TurnReader, which sends text and thinking at once
 * but gathers tool calls until the turn finishes. read_whole_reply drives the same reader over
 * bytes already in hand. Once a turn has ended, the reader sends nothing more.
 */
#include "assist/chat_turn.h"

#include <utility>

#include "assist/provider_calls.h"
#include "base/json/writer.h"
#include "base/model_client/http_client.h"
#include "base/text/text.h"

namespace sorvani::assist {
namespace {

using Kind = json::Value::Kind;

// Gives null both for a missing member and for one that is not a string. The pointer leads into
// the given value, so that value must outlive its use.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->kind() == Kind::String ? &member->as_string() : nullptr;
}

json::Value copy_or_null(const json::Value* value) { return value ? *value : json::Value(); }

ChatEvent event_of(ChatEvent::Kind kind, std::string text = {}) {
  ChatEvent event;
  event.kind = kind;
  event.text = std::move(text);
  return event;
}

// What one turn has read so far, and how it reacts to each payload.
class TurnReader {
 public:
  // The sink is kept by reference and must outlive the reader.
  TurnReader(bool responses, std::string label, const ChatEventSink& send)
      : responses_(responses), label_(std::move(label)), send_(send) {}

  bool ended() const { return ended_; }

  // False once the turn has ended (or its reader has gone).
  bool payload(std::string_view payload) {
    return responses_ ? responses_payload(payload) : chat_payload(payload);
  }

  // The end of a turn that did not fail: its calls, then done.
  void finish() {
    // Makes a second ending harmless: callers may finish after the stream's own end marker, a
    // failure or a departed sink without sending another event.
    if (ended_) return;
    if (!calls_.empty()) {
      // The tool_calls event carries the gathered reasoning in its text field, and chat_event_json
      // writes it out as "reasoning".
      ChatEvent calls = event_of(ChatEvent::Kind::tool_calls, std::move(reasoning_));
      calls.calls = std::move(calls_);
      send_(std::move(calls));
    }
    send_(event_of(ChatEvent::Kind::done));
    ended_ = true;
  }

  // Tool calls gathered so far are not sent when a turn fails; the error is its last event.
  void fail(std::string message) {
    if (ended_) return;
    send_(event_of(ChatEvent::Kind::error, std::move(message)));
    ended_ = true;
  }

  const std::string& label() const { return label_; }

 private:
  // A sink that returns false wants no more events. Setting ended_ here also silences the later
  // finish and fail, and the false result travels up through payload to stop the exchange.
  bool emit(ChatEvent event) {
    if (!send_(std::move(event))) ended_ = true;
    return !ended_;
  }

  // Reads one chat-completions chunk. Payloads that do not parse, or that hold no choice or delta,
  // are skipped and the stream goes on; only the first choice is read.
  bool chat_payload(std::string_view payload) {
    if (payload == "[DONE]") {
      finish();
      return false;
    }
    auto parsed = json::parse_value(payload);
    if (!parsed.ok()) return true;
    const json::Value* choices = parsed.value().find("choices");
    if (!choices || choices->kind() != Kind::Array || choices->as_array().empty()) return true;
    const json::Value* delta = choices->as_array().front().find("delta");
    if (!delta) return true;
    if (const json::Value* fragments = delta->find("tool_calls");
        fragments && fragments->kind() == Kind::Array) {
      for (const json::Value& fragment : fragments->as_array()) {
        if (!add_fragment(fragment)) return false;
      }
    }
    if (const std::string* thinking = string_member(*delta, "reasoning_content");
        thinking && !thinking->empty()) {
      // Thinking is streamed to the sink and also kept, because finish attaches the whole of it to
      // the tool calls.
      reasoning_ += *thinking;
      if (!emit(event_of(ChatEvent::Kind::thinking, *thinking))) return false;
    }
    if (const std::string* content = string_member(*delta, "content"); content && !content->empty()) {
      if (!emit(event_of(ChatEvent::Kind::text, *content))) return false;
    }
    return true;
  }

  // Merges one piece of a streamed tool call into the call it belongs to. Returns false only after
  // failing the turn.
  bool add_fragment(const json::Value& fragment) {
    // A fragment without an unsigned index opens a new call after those gathered so far.
    std::size_t index = calls_.size();
    if (const json::Value* given = fragment.find("index"); given && given->kind() == Kind::Unsigned) {
      // The limit is tested before the narrowing and before the list grows, so a huge index from
      // the stream cannot cause a huge allocation.
      if (given->as_unsigned() >= kMostToolCalls) {
        fail(label_ + ": the reply named tool call " + std::to_string(given->as_unsigned()) +
             "; a turn reads at most " + std::to_string(kMostToolCalls));
        return false;
      }
      index = static_cast<std::size_t>(given->as_unsigned());
    }
    // Reached by a fragment without an index when the list is already full; a given index was
    // checked above.
    if (index >= kMostToolCalls) {
      fail(label_ + ": the reply holds more than " + std::to_string(kMostToolCalls) + " tool calls");
      return false;
    }
    while (calls_.size() <= index) calls_.emplace_back();
    // The list has just been grown to hold the index: index 2 on an empty list makes three calls,
    // the first two blank until their own fragments arrive.
    ToolCall& call = calls_[index];
    // Each field is appended, since a call arrives in pieces: arguments of {"a" followed by :1}
    // become {"a":1}.
    if (const std::string* id = string_member(fragment, "id")) call.id += *id;
    if (const json::Value* function = fragment.find("function")) {
      if (const std::string* name = string_member(*function, "name")) call.name += *name;
      if (const std::string* arguments = string_member(*function, "arguments")) {
        call.arguments += *arguments;
      }
    }
    return true;
  }

  // Reads one Responses event by its "type". Unknown types and payloads that do not parse are
  // passed over, so new kinds of event do not end the turn.
  bool responses_payload(std::string_view payload) {
    auto parsed = json::parse_value(payload);
    if (!parsed.ok()) return true;
    const json::Value& event = parsed.value();
    const std::string* type = string_member(event, "type");
    if (!type) return true;
    if (*type == "response.output_text.delta" || *type == "response.reasoning_summary_text.delta") {
      const std::string* delta = string_member(event, "delta");
      if (!delta || delta->empty()) return true;
      const auto kind = *type == "response.output_text.delta" ? ChatEvent::Kind::text
                                                               : ChatEvent::Kind::thinking;
      // Unlike chat_payload, this path does not add thinking to reasoning_, so the tool_calls
      // event of a Responses turn has empty reasoning.
      return emit(event_of(kind, *delta));
    }
    // Calls are taken whole from the finished item, so this form needs no merging of fragments;
    // items of other types are ignored.
    if (*type == "response.output_item.done") {
      const json::Value* item = event.find("item");
      const std::string* item_type = item ? string_member(*item, "type") : nullptr;
      if (item_type && *item_type == "function_call") {
        if (calls_.size() >= kMostToolCalls) {
          fail(label_ + ": the reply holds more than " + std::to_string(kMostToolCalls) +
               " tool calls");
          return false;
        }
        // "call_id" is the id that the tool's output must name again; responses_input sends it
        // back under the same member.
        const std::string* id = string_member(*item, "call_id");
        const std::string* name = string_member(*item, "name");
        const std::string* arguments = string_member(*item, "arguments");
        calls_.push_back({id ? *id : "", name ? *name : "", arguments ? *arguments : "{}"});
      }
      return true;
    }
    // An incomplete response ends like a completed one: the gathered calls go out, then done.
    if (*type == "response.completed" || *type == "response.incomplete") {
      reasoning_.clear();
      finish();
      return false;
    }
    if (*type == "error" || *type == "response.failed") {
      fail(label_ + ": " + failure_message(event));
      return false;
    }
    return true;
  }

  // Looks for the message in the nested response error first, then at the top level, then in a
  // top-level error object, and falls back to a fixed text so the error event is not blank.
  static std::string failure_message(const json::Value& event) {
    if (const json::Value* response = event.find("response")) {
      if (const json::Value* error = response->find("error")) {
        if (const std::string* message = string_member(*error, "message")) return *message;
      }
    }
    if (const std::string* message = string_member(event, "message")) return *message;
    if (const json::Value* error = event.find("error")) {
      if (const std::string* message = string_member(*error, "message")) return *message;
    }
    return "the response failed";
  }

  const bool responses_;
  const std::string label_;
  const ChatEventSink& send_;
  std::vector<ToolCall> calls_;
  std::string reasoning_;
  bool ended_ = false;
};

std::string line_too_long_text(std::string_view label) {
  return std::string(label) + ": a line of the reply stream is longer than 1 MiB";
}

// Feeds one piece of the body; false stops the exchange.
bool read_piece(TurnReader& reader, StreamLines& lines, std::string_view bytes) {
  // A false from the reader makes feed return stopped, which ends the exchange through the result
  // below.
  const StreamLines::Outcome outcome =
      lines.feed(bytes, [&reader](std::string_view payload) { return reader.payload(payload); });
  // An overlong line is told as the turn's error; the other two outcomes need no event of their
  // own.
  if (outcome == StreamLines::Outcome::line_too_long) reader.fail(line_too_long_text(reader.label()));
  return outcome == StreamLines::Outcome::more && !reader.ended();
}

// The message reads "label (status): provider's text". The body passes through json_or_null first,
// so one that is not JSON still leaves the status to report.
void tell_error_status(TurnReader& reader, long status, std::string_view body) {
  reader.fail(reader.label() + " (" + status_text(status) + "): " +
              provider_error_text(json_or_null(body)));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Cuts the stream into lines however the network split it: "data: {" in one piece and "}\n" in the
// next give the single payload "{}". The bytes after the last line feed wait in pending_ for the
// next call.
StreamLines::Outcome StreamLines::feed(std::string_view bytes, const Payload& on_payload) {
  pending_.append(bytes);
  std::size_t start = 0;
  Outcome outcome = Outcome::more;
  while (outcome == Outcome::more) {
    const std::size_t feed = pending_.find('\n', start);
    if (feed == std::string::npos) break;
    // A line feed never stands inside a character, so the bytes before it
    // hold whole characters only.
    const std::string decoded = text::lossy_utf8(std::string_view(pending_).substr(start, feed - start));
    start = feed + 1;
    const std::string_view line = text::trim(decoded);
    // Blank lines, comment lines and other fields of the event stream carry no payload and are
    // skipped.
    if (!line.starts_with("data:")) continue;
    // The payload is a view into this round's decoded line, so the callback must copy whatever it
    // keeps.
    if (!on_payload(text::trim(line.substr(5)))) outcome = Outcome::stopped;
  }
  // Consumed lines are erased once, after the loop, which keeps start valid during it and avoids
  // moving the rest for every line.
  pending_.erase(0, start);
  // Only the unfinished rest is measured, so a large piece made of many complete lines is
  // accepted.
  if (outcome == Outcome::more && pending_.size() > kLongestStreamLine) {
    return Outcome::line_too_long;
  }
  return outcome;
}

// The event's text field goes out under a name that depends on the kind: "text", "reasoning" for
// tool calls, "message" for an error.
std::string chat_event_json(const ChatEvent& event) {
  std::string out = "{\"type\":";
  switch (event.kind) {
    case ChatEvent::Kind::text:
    case ChatEvent::Kind::thinking:
      out += event.kind == ChatEvent::Kind::text ? "\"text\",\"text\":" : "\"thinking\",\"text\":";
      json::append_quoted(out, event.text);
      break;
    case ChatEvent::Kind::tool_calls:
      out += "\"tool_calls\",\"calls\":[";
      for (std::size_t i = 0; i < event.calls.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"id\":";
        json::append_quoted(out, event.calls[i].id);
        out += ",\"name\":";
        json::append_quoted(out, event.calls[i].name);
        // Arguments are written as a quoted string, not as nested JSON, so even arguments that are
        // not valid JSON leave the event well formed.
        out += ",\"arguments\":";
        json::append_quoted(out, event.calls[i].arguments);
        out += '}';
      }
      out += "],\"reasoning\":";
      json::append_quoted(out, event.text);
      break;
    case ChatEvent::Kind::error:
      out += "\"error\",\"message\":";
      json::append_quoted(out, event.text);
      break;
    case ChatEvent::Kind::done:
      out += "\"done\"";
      break;
  }
  out += '}';
  return out;
}

// Translates chat-completions messages into Responses input items; one message may give none, one
// or several. An assistant message with text and two tool calls becomes three items, the text
// first. Messages without a string role or with an unknown one are left out.
json::Value responses_input(const json::Value::Array& messages) {
  json::Value::Array items;
  for (const json::Value& message : messages) {
    const std::string* role = string_member(message, "role");
    if (!role) continue;
    const std::string* content_text = string_member(message, "content");
    const std::string content = content_text ? *content_text : std::string();
    json::Value::Object item;
    if (*role == "system" || *role == "user") {
      // The Responses form receives system messages under the role "developer".
      item.emplace("role", json::Value(*role == "system" ? "developer" : "user"));
      item.emplace("content", json::Value(content));
      items.emplace_back(std::move(item));
    } else if (*role == "assistant") {
      // A message that only calls tools has no text, so no empty assistant item is written before
      // its calls.
      if (!content.empty()) {
        item.emplace("role", json::Value("assistant"));
        item.emplace("content", json::Value(content));
        items.emplace_back(std::move(item));
      }
      const json::Value* calls = message.find("tool_calls");
      if (!calls || calls->kind() != Kind::Array) continue;
      for (const json::Value& call : calls->as_array()) {
        const json::Value* function = call.find("function");
        const std::string* arguments = function ? string_member(*function, "arguments") : nullptr;
        json::Value::Object out;
        out.emplace("type", json::Value("function_call"));
        out.emplace("call_id", copy_or_null(call.find("id")));
        out.emplace("name", copy_or_null(function ? function->find("name") : nullptr));
        out.emplace("arguments", json::Value(arguments ? *arguments : std::string("{}")));
        items.emplace_back(std::move(out));
      }
    } else if (*role == "tool") {
      item.emplace("type", json::Value("function_call_output"));
      // Links the output to its function_call item, whose call_id came from the assistant
      // message's call id.
      item.emplace("call_id", copy_or_null(message.find("tool_call_id")));
      item.emplace("output", json::Value(content));
      items.emplace_back(std::move(item));
    }
  }
  return json::Value(std::move(items));
}

// Lifts name, description and parameters out of the nested "function" object to the top level,
// where the Responses form expects them.
json::Value responses_tool(const json::Value& element) {
  const json::Value* function = element.find("function");
  json::Value::Object tool;
  tool.emplace("type", json::Value("function"));
  for (const char* member : {"name", "description", "parameters"}) {
    tool.emplace(member, copy_or_null(function ? function->find(member) : nullptr));
  }
  return json::Value(std::move(tool));
}

json::Value responses_tools(const json::Value& catalogue) {
  json::Value::Array tools;
  if (catalogue.kind() == Kind::Array) {
    for (const json::Value& element : catalogue.as_array()) tools.push_back(responses_tool(element));
  }
  return json::Value(std::move(tools));
}

std::string responses_body_text(const ChatTurn& turn) {
  json::Value::Object body;
  body.emplace("input", responses_input(turn.messages));
  body.emplace("model", json::Value(turn.model));
  // The provider is asked not to store the response, so a turn cannot build on an earlier one by
  // reference and sends its messages in full.
  body.emplace("store", json::Value(false));
  body.emplace("stream", json::Value(true));
  if (turn.tools) body.emplace("tools", responses_tools(*turn.tools));
  return json::write_value_compact(json::Value(std::move(body)));
}

std::string chat_completions_body_text(const ChatTurn& turn) {
  return chat_body_text(json::Value(turn.messages), turn.model, true, turn.tools);
}

// Each outcome reaches the caller as events, except a stopped exchange or a departed sink, after
// which nothing more is sent. The request's callbacks refer to local variables, so they must not
// run once this function has returned.
void stream_chat_turn(const AssistantState& assistant, ChatTurn turn, const ChatEventSink& send,
                      std::function<bool()> still_wanted) {
  CredentialsLookup found = provider_credentials(assistant, turn.provider);
  // An unknown provider or a missing key ends the turn with a lone error event, before any request
  // is built.
  if (!found.credentials) {
    send(event_of(ChatEvent::Kind::error, std::move(found.error)));
    return;
  }
  const ProviderCredentials& credentials = *found.credentials;
  const bool responses = credentials.id == "openai";
  model_client::HttpRequest request =
      responses ? provider_request(assistant, credentials, "/responses", responses_body_text(turn))
                : provider_request(assistant, credentials, "/chat/completions",
                                   chat_completions_body_text(turn));

  TurnReader reader(responses, credentials.label, send);
  StreamLines lines;
  long status = 0;
  std::string error_body;
  bool error_body_cut = false;  // read as no JSON at all
  request.on_status = [&status](long told) { status = told; };
  request.on_body = [&](std::string_view bytes) {
    // The status must be told before the first body bytes: it starts at 0, which is no success,
    // and would send them to the error text instead of the reader.
    if (is_success(status)) return read_piece(reader, lines, bytes);
    // Once set, the flag stays set, so later pieces are dropped while the exchange runs on to its
    // end.
    if (error_body.size() + bytes.size() > kSmallReplyCeiling) error_body_cut = true;
    if (!error_body_cut) error_body.append(bytes);
    return true;
  };
  request.still_wanted = std::move(still_wanted);
  const model_client::HttpReply reply = model_client::http_exchange(request);
  if (reader.ended() || reply.failure == model_client::HttpFailure::stopped) return;
  // An error status is tested before a failed exchange, so it is reported even when the body broke
  // off; a broken or cut body is then treated as empty.
  if (reply.answered() && !is_success(reply.status)) {
    tell_error_status(reader, reply.status, reply.ok() && !error_body_cut ? std::string_view(error_body) : "");
  } else if (!reply.ok()) {
    reader.fail(credentials.label + ": " + reply.error);
  } else {
    // Covers a stream that ended without its own end marker: the calls gathered so far go out,
    // then done.
    reader.finish();
  }
}

// Gives the events a streamed turn would have sent, collected in a list, without any network
// exchange.
std::vector<ChatEvent> read_whole_reply(std::string_view provider, std::string_view label,
                                        long status, std::string_view bytes) {
  std::vector<ChatEvent> events;
  const ChatEventSink sink = [&events](ChatEvent event) {
    events.push_back(std::move(event));
    return true;
  };
  TurnReader reader(provider == "openai", std::string(label), sink);
  if (!is_success(status)) {
    tell_error_status(reader, status, bytes);
    return events;
  }
  StreamLines lines;
  read_piece(reader, lines, bytes);
  // Does nothing when the bytes already held an end marker or a failure; otherwise it closes the
  // turn.
  reader.finish();
  return events;
}

}  // namespace sorvani::assist
