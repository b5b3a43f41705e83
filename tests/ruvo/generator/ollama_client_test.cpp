// The Ollama generator's requests against the fake server on 127.0.0.1:
// what a request sends, what a failed or unreadable request answers, and
// that every request is counted and recorded whatever happens.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/value.h"
#include "fake_ollama_process.h"
#include "generator/ollama.h"
#include "support/temp_folder.h"

namespace ruvo::generator {
namespace {

using sorvani::testing::FakeOllama;
namespace json = sorvani::json;

TEST(RuvoOllamaUrl, ResolvedFromOptionEnvironmentOrDefault) {
  struct Case {
    std::optional<std::string_view> option;
    std::optional<std::string_view> host;
    std::string url;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "http://127.0.0.1:11434"},
      {std::nullopt, "0.0.0.0:11434", "http://127.0.0.1:11434"},
      {std::nullopt, "http://0.0.0.0:8080/", "http://127.0.0.1:8080"},
      {std::nullopt, " https://models.local:443/// ", "https://models.local:443"},
      {std::nullopt, "HTTP://box:1", "http://HTTP://box:1"},  // an upper-case scheme is not one
      {std::nullopt, "", "http://"},
      {std::nullopt, " / ", "http://"},
      {"box:7", "other:9", "http://box:7"},  // the option wins over the environment
      {"", "other:9", "http://"},
      {std::nullopt, "my0.0.0.0", "http://my0.0.0.0"},  // only after "://"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_ollama_url(c.option, c.host), c.url)
        << (c.option ? *c.option : "-") << " / " << (c.host ? *c.host : "-");
  }
}

json::Value body_of(const std::string& text) {
  auto value = json::parse_value(text);
  // This failure does not stop the test; it prints the text that could not be parsed, and the
  // caller gets a default value.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : json::Value();
}

TEST(RuvoOllamaRequest, EveryRequestHasItsOwnSeed) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t call;
    std::uint64_t sent;
  };
  // The seed sent is seed * 1000 + call, modulo 2^64: 7 and 1 give 7001. The largest seed acts as
  // -1, so call 1 gives -1000 + 1 = -999, which is 0xFFFFFFFFFFFFFC19.
  const std::vector<Case> cases = {
      {7, 1, 7001}, {7, 2, 7002}, {0, 1, 1}, {0, 2, 2},
      {std::numeric_limits<std::uint64_t>::max(), 1, 0xFFFFFFFFFFFFFC19ull},  // wraps
  };
  for (const Case& c : cases) {
    OllamaGenerator ollama("m", "http://127.0.0.1:1", c.seed, 0.4, 10);
    const json::Value body = body_of(ollama.request_body("p", 5, json::Value::object(), c.call));
    EXPECT_EQ(body.find("options")->find("seed")->as_unsigned(), c.sent) << c.seed << " " << c.call;
  }
}

TEST(RuvoOllamaRequest, ATemperatureThatIsNoNumberIsSentAsNull) {
  // JSON can write neither NaN nor infinity, so null keeps the body parseable.
  for (double t : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    OllamaGenerator ollama("m", "http://127.0.0.1:1", 1, t, 10);
    const std::string body = ollama.request_body("p", 5, json::Value::object(), 1);
    EXPECT_NE(body.find(R"("temperature":null)"), std::string::npos) << body;
  }
  OllamaGenerator ollama("m", "http://127.0.0.1:1", 1, 0.4, 10);
  // The whole body is compared as text, so key order counts too. The second argument, 9, arrives
  // as num_predict, and seed 1 with call 1 gives 1001.
  EXPECT_EQ(ollama.request_body("line\none", 9, json::Value::object(), 1),
            R"({"format":{},"model":"m","options":{"num_ctx":8192,"num_predict":9,"repeat_penalty":1.15,)"
            R"("seed":1001,"temperature":0.4},"prompt":"line\none","stream":false})");
}

TEST(RuvoOllamaPrompt, SnippetsUpToThirtyItems) {
  std::vector<corpus::CorpusEntity> entities;
  for (int e = 0; e < 31; ++e) {
    entities.push_back(corpus::new_corpus_entity("k" + std::to_string(e) + ".md", {"words of note", "", ""}));
  }
  const ReceiverView view = observe::read_channel_words(std::move(entities), 100);
  // Both sides of the limit are tried: with 30 items each one carries its snippet, with 31 none
  // does. All heads are the same text, so counting that text counts the snippets.
  for (std::size_t n : {30u, 31u}) {
    std::vector<std::uint64_t> shown;
    for (std::uint64_t e = 0; e < n; ++e) shown.push_back(e);
    const std::string prompt = proposal_prompt(view, shown, "");
    std::size_t with_snippet = 0;
    for (std::size_t at = prompt.find(" -- words of note"); at != std::string::npos;
         at = prompt.find(" -- words of note", at + 1)) {
      ++with_snippet;
    }
    EXPECT_EQ(with_snippet, n <= 30 ? n : 0) << n;
    // Dropping snippets must not drop items. Prompt numbers start at one and entity indices at
    // zero, so for n = 31 the last line is P31 with the key k30.md.
    EXPECT_NE(prompt.find("\nP" + std::to_string(n) + ": k" + std::to_string(n - 1) + ".md"), std::string::npos);
  }
}

TEST(RuvoOllamaPrompt, ProposalsShowAtMostTheLimitAndAdvanceTheState) {
  sorvani::testing::TempFolder folder;
  // The canned answer names only P1 and P2, so it can be read both when four members are shown and
  // when two are.
  const std::string good =
      R"({"property":"p","groups":[{"name":"One","keywords":["alpha"]},{"name":"Other","keywords":["beta"]}],)"
      R"("assignment":{"P1":"One","P2":"Other"}})";
  FakeOllama fake({"--response", good});
  std::vector<corpus::CorpusEntity> entities;
  for (const char* text : {"alpha", "beta", "alpha beta", "beta gamma"}) {
    entities.push_back(corpus::new_corpus_entity("n" + std::to_string(entities.size()) + ".md", {text, "", ""}));
  }
  const ReceiverView view = observe::read_channel_words(std::move(entities), 100);
  const std::vector<std::uint64_t> block = {0, 1, 2, 3};

  // A limit of 4 covers the block of four, so nothing is drawn and rng must still be 99.
  OllamaGenerator all("llama3.2", fake.endpoint(), 1, 0.4, 4);
  std::uint64_t rng = 99;
  auto proposal = all.propose(view, block, "", rng, {});
  EXPECT_EQ(rng, 99u);
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->shown, block);
  EXPECT_EQ(proposal->call, 1u);

  // A limit of 2 forces a draw, which changes rng. Which two members are shown is left open; only
  // their count and ascending order are checked.
  OllamaGenerator two("llama3.2", fake.endpoint(), 1, 0.4, 2);
  proposal = two.propose(view, block, "", rng, {});
  EXPECT_NE(rng, 99u);
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->shown.size(), 2u);
  EXPECT_TRUE(std::is_sorted(proposal->shown.begin(), proposal->shown.end()));
  // The block stays the full cell of four even though the model saw only two of its members.
  EXPECT_EQ(proposal->block, block);
  // Items are numbered by their place among the shown members, not by entity index, so two shown
  // members give P1 and P2 and no P3.
  EXPECT_NE(two.records()[0].prompt.find("\nP2: "), std::string::npos);
  EXPECT_EQ(two.records()[0].prompt.find("\nP3: "), std::string::npos);
}

// What one request answers when it goes wrong in a given way.
TEST(RuvoOllamaGenerate, FailedRequestsAnswerWithAnErrorAndAreCounted) {
  struct Case {
    std::vector<std::string> fake;  // empty: nothing listens
    std::string answer_begins;
  };
  // The marker {url} stands for the endpoint, which is known only once the server runs. Text that
  // is not JSON is no failed request: it is recorded as it came and merely yields no proposal.
  const std::vector<Case> cases = {
      {{"--mode", "not-found"}, R"({"error":"{url}/api/generate: status code 404"})"},
      {{"--mode", "garbled"}, R"({"error":"unreadable response"})"},
      {{"--response", "plain text, not JSON"}, "plain text, not JSON"},
      {{"--mode", "slow-generate", "--delay-ms", "4000"}, R"({"error":"{url}/api/generate: )"},
      {{}, R"({"error":"{url}/api/generate: )"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FakeOllama> fake = c.fake.empty() ? nullptr : std::make_unique<FakeOllama>(c.fake);
    const std::string url = fake ? fake->endpoint() : sorvani::testing::closed_endpoint();
    OllamaGenerator ollama("llama3.2", url, 3, 0.4, 10);
    // One second is well below the 4000 ms delay of the slow server, so that case ends by the idle
    // limit and not by an answer.
    ollama.set_idle_limit(std::chrono::seconds(1));
    std::uint64_t rng = 1;
    const std::vector<std::uint64_t> block = {0, 1};
    std::vector<corpus::CorpusEntity> entities;
    entities.push_back(corpus::new_corpus_entity("a", {"alpha", "", ""}));
    entities.push_back(corpus::new_corpus_entity("b", {"beta", "", ""}));
    const ReceiverView view = observe::read_channel_words(std::move(entities), 100);

    // An error answer is handled like an unusable one: no proposal here, and below an empty
    // assignment from the revision, with nothing thrown.
    EXPECT_FALSE(ollama.propose(view, block, "", rng, {}));
    FacetProposal proposal;
    proposal.values = {"One", "Two"};
    proposal.shown = block;
    EXPECT_TRUE(ollama.revise(view, proposal, std::vector<std::uint64_t>{1, 2}).empty());

    // Only the beginning is compared, because the reason after the address depends on how the
    // connection failed.
    std::string expected = c.answer_begins;
    if (const std::size_t at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(ollama.calls(), 2u);
    ASSERT_EQ(ollama.records().size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const GeneratorCall& record = ollama.records()[k];
      // The two requests were the proposal and then the revision, so the records are numbered 1
      // and 2 in that order.
      EXPECT_EQ(record.call, k + 1);
      EXPECT_TRUE(record.response.starts_with(expected)) << record.response << "\nexpected: " << expected;
      EXPECT_GE(record.seconds, 0.0);
    }
    // The total must be the sum of the recorded times, failed requests included.
    EXPECT_EQ(ollama.seconds(), ollama.records()[0].seconds + ollama.records()[1].seconds);
  }
}

TEST(RuvoOllamaGenerate, ASilentServerEndsTheRequestAtTheIdleLimit) {
  FakeOllama fake({"--mode", "slow-generate", "--delay-ms", "4000", "--response", "late"});
  OllamaGenerator ollama("llama3.2", fake.endpoint(), 1, 0.4, 10);
  ollama.set_idle_limit(std::chrono::seconds(1));
  // The answer "late" would come after 4 seconds, but the limit of 1 second ends the wait first,
  // and the caller gets an error object as ordinary text.
  const std::string answer = ollama.generate("p", 10, json::Value::object());
  EXPECT_TRUE(answer.starts_with(R"({"error":)")) << answer;
}

TEST(RuvoOllamaCheck, TheWholeCheckIsLimited) {
  FakeOllama fake({"--mode", "slow", "--delay-ms", "3000"});
  OllamaGenerator ollama("llama3.2", fake.endpoint(), 1, 0.4, 10);
  // The limit of 300 ms covers the check as a whole and runs out long before the server's 3000 ms
  // delay. The error names the endpoint and keeps the underlying failure as its single cause.
  const sorvani::Status checked = check_ollama_model(ollama, std::chrono::milliseconds(300));
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("no Ollama server at " + fake.endpoint()));
  ASSERT_EQ(checked.error().causes.size(), 1u);
  // The check is not a generator call, so it must not use up a call number; request seeds are
  // derived from those numbers.
  EXPECT_EQ(ollama.calls(), 0u);
  EXPECT_TRUE(ollama.records().empty());
}

TEST(RuvoOllamaGenerate, NothingAskedLeavesNoRecord) {
  // Building a generator sends nothing, so an endpoint where no server is expected does no harm
  // here.
  OllamaGenerator ollama("llama3.2", "http://127.0.0.1:1", 1, 0.4, 10);
  EXPECT_EQ(ollama.label(), "ollama:llama3.2");
  EXPECT_EQ(ollama.calls(), 0u);
  EXPECT_EQ(ollama.seconds(), 0.0);
  EXPECT_TRUE(ollama.records().empty());
}

}  // namespace
}  // namespace ruvo::generator
