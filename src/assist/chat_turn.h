#pragma once
// One assistant turn: the conversation sent once to the chosen provider,
// its streamed reply read line by line as it arrives and forwarded as chat
// events (answer text, reasoning, tool calls, a failure, the end). The turn
// never runs a tool and never makes a second request. OpenAI is spoken in
// the streaming responses style, every other provider in the streaming
// chat-completions style. The turn blocks on its exchange: run it on the
// blocking pool.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "base/json/value.h"

namespace sorvani::assist {

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // as the model wrote them, never parsed here
};

struct ChatEvent {
  enum class Kind { text, thinking, tool_calls, error, done };
  Kind kind = Kind::done;
  // The piece of text or reasoning, the error's message, or the reasoning
  // of the turn with its tool calls.
  std::string text;
  std::vector<ToolCall> calls;
};

// The event as one compact JSON object: {"type", ...} with its members in
// the order the browser reads them.
std::string chat_event_json(const ChatEvent& event);

// Hands one event on; false once the receiver has gone, which ends the
// turn at once. May wait while the receiver is behind.
using ChatEventSink = std::function<bool(ChatEvent)>;

// A turn ends with exactly one error, or with its tool calls (when there
// are any) and done. Tool-call indexes of 128 and more, and stream lines
// over 1 MiB, end it with an error instead of growing without bound.
inline constexpr std::size_t kMostToolCalls = 128;
inline constexpr std::size_t kLongestStreamLine = 1u << 20;

struct ChatTurn {
  std::string provider;
  std::string model;
  json::Value::Array messages;  // chat-completions form, system message first
  std::optional<json::Value> tools;  // the catalogue, or none
};

// Runs the turn; every outcome is told through `send`. `still_wanted`
// (when given) is asked while the provider is silent, so a turn whose
// reader left stops without waiting for the provider's next line.
void stream_chat_turn(const AssistantState& assistant, ChatTurn turn, const ChatEventSink& send,
                      std::function<bool()> still_wanted = {});

// The request bodies of the two styles, members sorted by name.
std::string responses_body_text(const ChatTurn& turn);
std::string chat_completions_body_text(const ChatTurn& turn);

// The responses style's input items for chat-completions messages.
json::Value responses_input(const json::Value::Array& messages);
// Each function tool of the catalogue in the responses form.
json::Value responses_tools(const json::Value& catalogue);
json::Value responses_tool(const json::Value& element);

// Reads a streamed reply: bytes in, one call of `on_payload` per "data:"
// line (its payload trimmed) as soon as its line feed has come. Lines are
// cut at line feeds before they are decoded, so a character split between
// two pieces of the stream arrives whole.
class StreamLines {
 public:
  // False from `on_payload` stops the reading.
  using Payload = std::function<bool(std::string_view payload)>;
  enum class Outcome { more, stopped, line_too_long };

  Outcome feed(std::string_view bytes, const Payload& on_payload);

 private:
  std::string pending_;
};

// Reads one whole reply (its status and the body bytes as the provider
// sent them) as a turn of `provider` would, giving every event it tells:
// the reading of a turn without its exchange.
std::vector<ChatEvent> read_whole_reply(std::string_view provider, std::string_view label,
                                        long status, std::string_view bytes);

}  // namespace sorvani::assist
