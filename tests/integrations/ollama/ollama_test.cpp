// The Ollama client against the fake server on 127.0.0.1, and the reader of
// the server's model listing.

#include "integrations/ollama/ollama.h"

#include <gtest/gtest.h>

#include "fake_ollama_process.h"

namespace sorvani::ollama {
namespace {

using sorvani::testing::closed_endpoint;
using sorvani::testing::FakeOllama;

TEST(OllamaClient, DefaultsAreTheLocalServerAndItsLimits) {
  const OllamaClient client = build_ollama_client();
  EXPECT_EQ(client.endpoint, "http://127.0.0.1:11434");
  EXPECT_EQ(client.model, "llama3.2");
  // Stops the test on a null HTTP client, because the next line dereferences it.
  ASSERT_TRUE(client.client);
  EXPECT_EQ(client.client->time_limit, std::chrono::seconds(60));
  EXPECT_EQ(client.model_list_time_limit, std::chrono::seconds(5));
}

TEST(OllamaModelListing, ReadsNamesAndSizesInOrder) {
  // The digest and extra keys must not make the parse fail. The second entry has no size and is
  // expected to read as 0, and "b:latest" before "a" shows that the order of the text is kept, not
  // sorted.
  auto listed = parse_ollama_models(
      R"({"models":[{"name":"b:latest","size":7,"digest":"x"},{"name":"a"}],"extra":1})");
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_EQ(listed.value()[0].name, "b:latest");
  EXPECT_EQ(listed.value()[0].size, 7u);
  EXPECT_EQ(listed.value()[1].name, "a");
  EXPECT_EQ(listed.value()[1].size, 0u);
}

TEST(OllamaModelListing, EmptyOrMissingModelsReadAsNoModels) {
  // A missing models key counts as an empty list, even beside an unrelated key. The last text also
  // has spaces at both ends, which are accepted, unlike the stray x in the refusal cases below.
  for (const char* text : {R"({"models":[]})", "{}", " {\"other\":true} "}) {
    SCOPED_TRACE(text);
    auto listed = parse_ollama_models(text);
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    EXPECT_TRUE(listed.value().empty());
  }
}

TEST(OllamaModelListing, RefusesWhatIsNoListing) {
  struct Case {
    const char* what;
    const char* text;
  };
  // Leaving out models or a size is allowed, but a models value that is present must be a list and
  // every entry needs a string name. A repeated key is refused too, rather than letting one of its
  // values win.
  const Case cases[] = {
      {"html page", "<html><body>Ollama</body></html>"},
      {"empty body", ""},
      {"top-level array", R"([{"name":"a"}])"},
      {"entry without name", R"({"models":[{"model":"a"}]})"},
      {"name not a string", R"({"models":[{"name":3}]})"},
      {"negative size", R"({"models":[{"name":"a","size":-1}]})"},
      {"models twice", R"({"models":[],"models":[]})"},
      {"name twice", R"({"models":[{"name":"a","name":"b"}]})"},
      {"trailing text", R"({"models":[]} x)"},
      {"error object's models not a list", R"({"models":"none"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parse_ollama_models(c.text).ok());
  }
}

TEST(OllamaModelList, NamesTheServersModelsInItsOrder) {
  FakeOllama fake({"--model", "qwen:7b", "--model", "llama3.2:latest"});
  // The client's own model, "llama3.2", neither filters the list nor changes the names in it: both
  // models come back as the fake was given them.
  auto models = list_ollama_models(build_ollama_client(fake.endpoint(), "llama3.2"));
  ASSERT_TRUE(models.ok()) << models.error().one_line();
  EXPECT_EQ(models.value(), (std::vector<std::string>{"qwen:7b", "llama3.2:latest"}));
}

TEST(OllamaModelList, FailuresSayWhetherTheServerWasReached) {
  FakeOllama refusing({"--mode", "refuse"});
  FakeOllama slow({"--mode", "slow", "--delay-ms", "3000"});
  const std::string nothing = closed_endpoint();
  struct Case {
    const char* what;
    std::string endpoint;
    std::string prefix;
  };
  // A refused connection and a timeout both read as unreachable, with the endpoint in the message.
  // A server that did answer is reported as an unreadable list, with the error text from its
  // reply.
  const Case cases[] = {
      {"nothing listens", nothing, "ollama unreachable at " + nothing + ": "},
      {"error reply", refusing.endpoint(),
       "ollama returned an unreadable model list: the fake refuses every request"},
      {"too slow", slow.endpoint(), "ollama unreachable at " + slow.endpoint() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OllamaClient client = build_ollama_client(c.endpoint, "llama3.2");
    // Far below the slow fake's 3000 ms, so that case ends by timeout. The default of 5 seconds
    // would outlast the delay.
    client.model_list_time_limit = std::chrono::milliseconds(300);
    auto models = list_ollama_models(client);
    ASSERT_FALSE(models.ok());
    // Compares just the start, so the detail that follows "unreachable at ...: " is left open.
    EXPECT_TRUE(models.error().message.starts_with(c.prefix)) << models.error().message;
  }
}

TEST(OllamaHttp, ReplyBodyIsKeptWhateverTheStatus) {
  FakeOllama refusing({"--mode", "refuse"});
  auto body = http_get(HttpClient{}, refusing.endpoint() + "/api/tags");
  // A refused request is still an ok result, so a caller has to read the body to learn of the
  // refusal.
  ASSERT_TRUE(body.ok()) << body.error().one_line();
  EXPECT_EQ(body.value(), R"({"error":"the fake refuses every request"})");
}

}  // namespace
}  // namespace sorvani::ollama
