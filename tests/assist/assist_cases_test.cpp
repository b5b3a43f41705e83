// The assistant's fixed texts and tables, checked from case files: the
// keys.env reading and rewriting, the model catalogue's filter and pick,
// the prompt and tool catalogue bytes, provider streams to chat events,
// the chat stream's frames, the studio context of a project, and the
// reading of a model's distinctions.

#include <gtest/gtest.h>

#include <sstream>

#include "assist/assistant.h"
#include "assist/catalogue.h"
#include "assist/chat_turn.h"
#include "assist/context.h"
#include "assist/distinctions/distinctions.h"
#include "assist/distinctions_ask.h"
#include "assist/keys.h"
#include "assist/prompt.h"
#include "base/http/sse.h"
#include "base/json/value.h"
#include "app/startup/project.h"
#include "daw/project/session_store.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::assist {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string assist_case_events(const std::vector<ChatEvent>& events) {
  std::string out;
  for (const ChatEvent& event : events) out += chat_event_json(event) + "\n";
  return out;
}

// Removes one line feed at most, the one that ends a section; a blank line before it would stay.
std::string one_line(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

Outputs keys_env_read_case(const TextCase& c) {
  std::string entries;
  for (const auto& [name, value] : parse_keys_env(c.text("file"))) {
    entries += name + "=" + value + "\n";
  }
  return {{"entries", entries}};
}

Outputs keys_env_rewrite_case(const TextCase& c) {
  std::optional<std::string> key;
  // A missing section passes nullopt and an empty one passes an empty string, so a case file can
  // tell "no key given" from "a blank key given".
  if (const std::string* given = c.find("key")) key = one_line(*given);
  return {{"written", keys_env_with_key(c.text("file"), one_line(c.text("variable")), key)}};
}

Outputs model_pick_case(const TextCase& c) {
  const std::string provider = one_line(c.text("provider"));
  std::vector<std::string> chat;
  for (const std::string& id : c.lines("listed")) {
    if (!id.empty() && is_chat_model(provider, id)) chat.push_back(id);
  }
  // Sorting makes both the printed list and the input to the pick independent of the order in
  // which the case lists its models.
  std::sort(chat.begin(), chat.end());
  // Chooses from the filtered ids, so a listed id that isn't a chat model can't be picked. No pick
  // shows as "(none)".
  const std::optional<std::string> picked = pick_model(provider, chat);
  return {{"chat models", lines_text(chat)}, {"pick", picked ? *picked + "\n" : "(none)\n"}};
}

// One case folder serves three texts: "prompt" and "catalogue" name fixed ones, and any other word
// leads to the user text built from the measurements section.
Outputs texts_case(const TextCase& c) {
  const std::string which = one_line(c.text("text"));
  if (which == "prompt") return {{"bytes", std::string(kAssistantSystemPrompt)}};
  if (which == "catalogue") return {{"bytes", json::write_value_pretty(assistant_tool_catalogue()) + "\n"}};
  std::vector<Measurement> measurements;
  for (const std::string& line : c.lines("measurements")) {
    if (line.empty()) continue;
    // Fields are split at whitespace in the order channel, value, unit and floor, so a channel or
    // unit in a case can't contain a space.
    std::istringstream in(line);
    Measurement m;
    in >> m.channel >> m.value >> m.unit >> m.floor;
    measurements.push_back(m);
  }
  return {{"bytes", distinctions_user_text(measurements)}};
}

Outputs chat_stream_case(const TextCase& c) {
  const std::string provider = one_line(c.text("provider"));
  const std::string label = provider == "openai" ? "OpenAI" : "DeepSeek";
  // Cases without a status section stand for a successful reply; others can give an HTTP error
  // code to see which events it leads to.
  long status = 200;
  if (const std::string* given = c.find("status")) status = std::stol(*given);
  return {{"events", assist_case_events(read_whole_reply(provider, label, status, c.text("reply")))}};
}

// Rebuilds the stream in the order a client receives it: the model's name, then one frame for each
// piece of text, then the closing event.
Outputs chat_sse_case(const TextCase& c) {
  std::string frames = http::format_sse_event({one_line(c.text("model")), "model"});
  for (const std::string& line : c.lines("texts")) {
    ChatEvent event;
    event.kind = ChatEvent::Kind::text;
    // "\n" in a case line stands for a line feed inside the piece.
    for (std::size_t at = 0; at < line.size(); ++at) {
      // The comparison stops at the line's end, so a lone backslash there is copied as it is. For
      // the case line a\nb, "a" is copied, the two characters at 1 and 2 become one line feed, and
      // reading goes on at "b".
      if (line.compare(at, 2, "\\n") == 0) {
        event.text += '\n';
        // Steps over the "n"; the loop's own step passes the backslash.
        ++at;
      } else {
        event.text += line[at];
      }
    }
    frames += http::format_sse_event({chat_event_json(event)});
  }
  // Left at its default kind, which serves as the closing event.
  ChatEvent done;
  frames += http::format_sse_event({chat_event_json(done)});
  return {{"frames", frames}};
}

// A project folder made of the case's files: its session, optionally a
// render report, a tag graph and keltra programs.
Outputs studio_context_case(const TextCase& c) {
  // Lives until the function returns, since building the context takes the project's folder as
  // well as the loaded session.
  sorvani::testing::TempFolder folder;
  const std::filesystem::path project = folder / "demo";
  sorvani::testing::write_text(project / "session.json", c.text("session"));
  // Optional sections write nothing when absent, so a case can also show the context of a project
  // without a render, tags or programs.
  if (const std::string* report = c.find("render")) {
    sorvani::testing::write_text(project / "bounces" / "r0001" / "render.json", *report);
  }
  if (const std::string* tags = c.find("tags")) {
    sorvani::testing::write_text(project / ".sorvani" / "tags" / "graph.json", *tags);
  }
  if (const std::string* program = c.find("keltra")) {
    sorvani::testing::write_text(project / "keltra" / "master.klx", *program);
  }
  // Read as the studio opens a project, so only sessions it would take.
  Result<project::Project> opened = app::load_project(project);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().one_line());
  if (!opened.ok()) return {};
  std::string context = build_studio_context(opened->name, opened->dir, *opened->session);
  // Appended for the case of no reference, so the expected text covers both parts in this order.
  context += reference_context(std::nullopt, {});
  return {{"context", context}};
}

Outputs distinctions_case(const TextCase& c) {
  const auto outcome =
      distinctions::parse_model_words_reply(c.text("reply"), distinctions::kAssistantQualityWords);
  // An error takes the place of the list, so a case shows one or the other and never both.
  return {{"outcome", outcome.error ? "error: " + *outcome.error + "\n" : lines_text(outcome.distinctions)}};
}

SORVANI_TEXT_CASES(AssistKeysEnvRead, "tests/assist/cases/keys_env_read", keys_env_read_case);
SORVANI_TEXT_CASES(AssistKeysEnvRewrite, "tests/assist/cases/keys_env_rewrite", keys_env_rewrite_case);
SORVANI_TEXT_CASES(AssistModelPick, "tests/assist/cases/model_pick", model_pick_case);
SORVANI_TEXT_CASES(AssistTexts, "tests/assist/cases/texts", texts_case);
SORVANI_TEXT_CASES(AssistChatStream, "tests/assist/cases/chat_stream", chat_stream_case);
SORVANI_TEXT_CASES(AssistChatSse, "tests/assist/cases/chat_sse", chat_sse_case);
SORVANI_TEXT_CASES(AssistStudioContext, "tests/assist/cases/studio_context", studio_context_case);
SORVANI_TEXT_CASES(AssistDistinctions, "tests/assist/cases/distinctions", distinctions_case);

TEST(AssistDistinctionInstruction, IsItsFixedLength) {
  // Pins the size in bytes, so an accidental edit that changes the length shows up even without
  // the text being repeated here.
  EXPECT_EQ(distinctions::kDistinctionPrompt.size(), 563u);
  // Without measurements the user text is the instruction alone, with no empty list or heading
  // after it.
  EXPECT_EQ(distinctions_user_text({}), std::string(distinctions::kDistinctionPrompt));
}

// Presence and value are kept apart: a member holding null is found and written as "null", while a
// missing one gives a null pointer. Replies that aren't objects have no member, not even the
// string "distinctions", and a capital D makes it a different name.
TEST(AssistDistinctionsMember, FoundByItsExactNameWhateverItHolds) {
  struct Case {
    std::string reply;
    std::optional<std::string> member;  // compact JSON, none when absent
  };
  const Case cases[] = {
      {"[1,2]", std::nullopt},
      {"\"distinctions\"", std::nullopt},
      {"null", std::nullopt},
      {R"({"distinctions":[]})", "[]"},
      {R"({"distinctions":null})", "null"},
      {R"({"Distinctions":["a"]})", std::nullopt},
  };
  for (const Case& c : cases) {
    const json::Value value = json::parse_value(c.reply).value();
    const json::Value* member = distinctions::json_get_distinctions(value);
    // Checks presence first, so that the next line can read the expected text whenever a member
    // was found.
    ASSERT_EQ(member != nullptr, c.member.has_value()) << c.reply;
    if (member) EXPECT_EQ(json::write_value_compact(*member), *c.member) << c.reply;
  }
}

// The same reply is read with two word lists. By default "poor_lows" is kept; with the assistant's
// quality words it is dropped and just "wide" remains, so the lists mustn't be merged.
TEST(AssistDistinctionsWords, EachCallerKeepsItsOwnQualityWords) {
  const std::string reply = R"({"distinctions": ["poor_lows", "wide"]})";
  EXPECT_EQ(distinctions::parse_model_words_reply(reply).distinctions,
            (std::vector<std::string>{"poor_lows", "wide"}));
  EXPECT_EQ(distinctions::parse_model_words_reply(reply, distinctions::kAssistantQualityWords).distinctions,
            (std::vector<std::string>{"wide"}));
}

// Checks both sides of the limit on an unfinished line, for both providers above it. The valid
// piece in front shows that the limit applies to a single line and that earlier text doesn't
// prevent the error.
TEST(AssistStreamLines, ALineOverTheCeilingEndsTheTurnWithAnError) {
  const std::string piece = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";
  for (const std::string provider : {"deepseek", "openai"}) {
    const std::string label = provider == "openai" ? "OpenAI" : "DeepSeek";
    // With "data: " in front, the last line is six bytes over the ceiling and has no line feed, so
    // the error must come without waiting for the line to end.
    const std::vector<ChatEvent> events = read_whole_reply(
        provider, label, 200, piece + "data: " + std::string(kLongestStreamLine, 'x'));
    // Guards the call to back(), which is undefined on an empty vector.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(chat_event_json(events.back()),
              "{\"type\":\"error\",\"message\":\"" + label +
                  ": a line of the reply stream is longer than 1 MiB\"}");
  }
  // At the ceiling the line is still waited for.
  const std::vector<ChatEvent> events = read_whole_reply(
      "deepseek", "DeepSeek", 200, piece + std::string(kLongestStreamLine, 'x'));
  // Exactly at the ceiling is still allowed: the unfinished line causes no error and the turn
  // closes as usual.
  EXPECT_EQ(chat_event_json(events.back()), "{\"type\":\"done\"}");
}

TEST(AssistProviderAddresses, OnlyLoopbackAddressesStandIn) {
  const struct {
    std::string url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8080/v1", true},   {"https://127.9.9.9", true},
      {"http://localhost:1", true},         {"http://[::1]:80/v1", true},
      {"http://127.0.0.1@evil.example/", false}, {"http://128.0.0.1/", false},
      {"https://api.openai.com/v1", false}, {"ftp://127.0.0.1/", false},
      {"http://127.0.0.1.evil.example/", false}, {"http://localhost.evil/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_address(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace sorvani::assist
