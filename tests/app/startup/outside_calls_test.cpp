// The built studio against providers that accept a call and never answer:
// such calls are capped per provider, wait apart from the blocking pool,
// and end when their client leaves. Told by the fake provider's own record
// of the requests it took and the connections its clients closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "fake_provider_process.h"
#include "support/files.h"
#include "support/http_client.h"
#include "studio_child.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::app {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::FakeProvider;
using sorvani::testing::HttpClient;
using sorvani::testing::TempFolder;
using namespace testing;

// The studio's cap on calls under way per provider.
constexpr int kCap = 8;
// More calls than the studio's blocking pool has threads (64): enough, once,
// to take the whole pool and leave MIDI unanswered.
constexpr int kPastThePool = 70;

// The studio with both providers' keys, both pointed at `fake`.
class ProviderStudio : public StudioChild {
 public:
  ProviderStudio(const TempFolder& folder, const FakeProvider& fake)
      : StudioChild(folder.path(), folder / "home",
                    {{"HOME", folder.file("profile")},
                     {"OPENAI_API_KEY", "sk-test-openai"},
                     {"DEEPSEEK_API_KEY", "ds-test-deepseek"},
                     {"SORVANI_OPENAI_BASE_URL", fake.base() + "/v1"},
                     {"SORVANI_DEEPSEEK_BASE_URL", fake.base()}}) {}
};

const std::string kOpenAiListing = "/api/assist/models?provider=openai";
const std::string kDeepSeekChat = R"({"provider":"deepseek","messages":[]})";

// The case gives the refusals past each provider's cap as status and body.
sorvani::testing::Outputs silent_providers(const sorvani::testing::TextCase& c) {
  FakeProvider fake({"--mute"});
  TempFolder folder;
  ProviderStudio studio(folder, fake);
  if (!studio.start()) {
    ADD_FAILURE() << studio.log();
    return {};
  }
  EXPECT_EQ(studio.call("POST", "/api/app/sets", R"({"name":"friday"})").status, 200);

  // Each provider's cap filled: OpenAI by model listings and the set
  // prompt (whose default model is listed first), DeepSeek by chats that
  // name no model. The fake has taken every one of them and says nothing.
  std::vector<std::unique_ptr<HttpClient>> waiting;
  for (int i = 0; i < kCap - 1; ++i) waiting.push_back(studio.send("GET", kOpenAiListing));
  waiting.push_back(
      studio.send("POST", "/api/app/set/prompt", R"({"request":"a drop at bar 33"})"));
  for (int i = 0; i < kCap; ++i) {
    waiting.push_back(studio.send("POST", "/api/assist/chat", kDeepSeekChat));
  }
  if (!wait_until([&] { return fake.requests() == 2 * kCap; }, 30s)) {
    ADD_FAILURE() << "the provider took " << fake.requests() << " calls";
    return {};
  }

  // Past the cap a call is refused at once, however many come: each the
  // same as the first.
  const auto first = studio.call("GET", kOpenAiListing);
  for (int i = 1; i < kPastThePool; ++i) {
    const auto listing = studio.call("GET", kOpenAiListing);
    EXPECT_EQ(listing.status, first.status) << i << ": " << listing.body;
    EXPECT_EQ(listing.body, first.body) << i;
    if (listing.body != first.body) break;
  }
  const auto chat = studio.call("POST", "/api/assist/chat", kDeepSeekChat);
  EXPECT_EQ(fake.requests(), 2 * kCap) << "a refused call never reached the provider";

  // What MIDI and the rest of the studio need answers meanwhile.
  EXPECT_EQ(studio.call("GET", "/api/app/midi").status, 200);
  EXPECT_EQ(studio.call("POST", "/api/app/midi/transport", R"({"playing": false})").status, 200);
  EXPECT_EQ(studio.call("GET", "/api/app/info").status, 200);
  EXPECT_EQ(studio.call("GET", "/api/app/sets").status, 200);

  // The browsers leave: every call they were waiting for is ended, as the
  // fake sees its connections closed.
  waiting.clear();
  for (int n = 1; n <= 2 * kCap; ++n) {
    EXPECT_TRUE(fake.wait_closed(n, 60s)) << "call " << n << " still runs";
  }
  // Their places are free again: a call reaches the provider. (The last
  // place may be given back a moment after the fake saw its connection
  // close: a call refused in that moment is asked again.)
  std::vector<std::unique_ptr<HttpClient>> next;
  bool reached = false;
  for (int attempt = 0; attempt < 50 && !reached; ++attempt) {
    next.push_back(studio.send("GET", kOpenAiListing));
    reached = wait_until([&] { return fake.requests() > 2 * kCap; }, 1s);
  }
  EXPECT_TRUE(reached);
  return {{"openai past its cap", std::to_string(first.status) + " " + first.body + "\n"},
          {"deepseek past its cap", std::to_string(chat.status) + " " + chat.body + "\n"}};
}

SORVANI_TEXT_CASES(OutsideCalls, "tests/app/startup/cases/outside_calls", silent_providers);

}  // namespace
}  // namespace sorvani::app
