// The kernel router over real sockets: the token check and its 401 form,
// the CORS layer, and the status route against the fake Ollama.

#include <gtest/gtest.h>

#include "fake_ollama_process.h"
#include "kernel_fixture.h"
#include "app/modules/modules.h"
#include "studio/observe/observe_state.h"

namespace sorvani::kernel::testing {
namespace {

using sorvani::testing::FakeOllama;
using sorvani::testing::TempFolder;

// Compared with the whole body, so the key order and the wording of the remedy are fixed here, not
// only the status.
constexpr std::string_view kUnauthorized =
    R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})";
constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

// Each case goes wrong in one way against a server that holds a valid token, and all must get the
// same reply, so the body does not tell which part of the header was at fault.
TEST(KernelToken, RefusalsGetTheKernels401Form) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  };
  // The wrong token has the right length and differs only in its last character, so a comparison
  // that stops early would let it in. With two Authorization headers the valid second one must not
  // rescue the bad first one.
  const Case cases[] = {
      {"no header", {}},
      {"wrong token", {bearer("pairing-token-0123456789abd")}},
      {"token plus one byte", {bearer(std::string(kToken) + "x")}},
      {"lower-case prefix", {"Authorization: bearer " + std::string(kToken)}},
      {"tab for the prefix's space", {"Authorization: Bearer\t" + std::string(kToken)}},
      {"only the first header counts", {bearer("nope"), bearer()}},
      {"byte above 126", {bearer(std::string(kToken) + "\xc3\xa9")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = request(server.port(), "GET", "/api/status", c.headers);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, kUnauthorized);
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    // A refusal needs this header as well: without it a browser hides the reply from a page of
    // another origin, and the page could not show the remedy.
    EXPECT_EQ(reply.headers.get("Access-Control-Allow-Origin"), "*");
  }
}

TEST(KernelToken, TheTokenPassesWithWhiteSpaceAroundIt) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  // The prefix is "Bearer" and exactly one space; white space after that belongs to the token and
  // is trimmed at both ends. That is why a space and a tab pass here, while a tab in place of the
  // prefix's own space is refused above.
  for (const std::string& header :
       {bearer(), "Authorization: Bearer  \t" + std::string(kToken) + " \t"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(request(server.port(), "GET", "/api/status", {header}).status, 200);
  }
}

// With nothing configured, an empty token sent by the client would equal the empty one held by the
// server, so equality alone cannot decide. Empty has to mean refused, on the HTTP routes and on
// the status channel alike.
TEST(KernelToken, AnEmptyConfiguredTokenLetsNobodyIn) {
  TempFolder root;
  KernelOptions options = test_options(root.path());
  options.token.clear();
  KernelServer server(std::move(options));
  for (const std::string& header : {std::string("Authorization: Bearer "), bearer("")}) {
    const HttpReply reply = request(server.port(), "GET", "/api/status", {header});
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, kUnauthorized);
  }
  // The status channel refuses the empty token the same way.
  EXPECT_ANY_THROW({ WsClient client(server.port(), "/ws?token="); });
}

// Browsers send a preflight without the Authorization header, so the CORS layer has to answer it
// before the token check. A 401 here would keep a page of another origin from ever sending its
// real request.
TEST(KernelCors, PreflightIsAnsweredWithoutAToken) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  const HttpReply reply =
      request(server.port(), "OPTIONS", "/api/status",
              {"Origin: http://example.test", "Access-Control-Request-Method: GET",
               "Access-Control-Request-Headers: authorization"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.headers.get("Access-Control-Allow-Methods"), "*");
  EXPECT_EQ(reply.headers.get("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(reply.headers.get("Vary"), kVary);
  // Browsers reject a wildcard origin on requests made with credentials, so this header would
  // contradict the "*" above. The token travels in a header the page sets itself and needs no
  // cookies.
  EXPECT_FALSE(reply.headers.contains("Access-Control-Allow-Credentials"));
}

// One case for each way a request can end: answered, refused by the token check, refused for its
// method, and unmatched by a route. The headers must be there in all four, so the layer has to
// wrap the token check and the routing as well as the handlers.
TEST(KernelCors, EveryReplyCarriesTheLayersHeaders) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"answered", "GET", "/api/status", {bearer()}, 200},
      {"refused", "GET", "/api/status", {}, 401},
      {"method not allowed", "POST", "/api/status", {bearer()}, 405},
      {"unknown api path", "GET", "/api/nothing-here", {bearer()}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = request(server.port(), c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(reply.headers.get("Vary"), kVary);
    if (c.status == 405) {
      // Looks for GET inside the value, so Allow may list further methods. A missing header
      // becomes an empty string and fails the check.
      EXPECT_NE(reply.headers.get("Allow").value_or("").find("GET"), std::string_view::npos);
    }
  }
}

// An Ollama server that refuses, is slow or is absent never fails the route: the status stays 200,
// and the trouble shows only as an empty model list and a false "ollama_reachable".
TEST(KernelStatusRoute, ReportsTheOllamaServerAsItAnswers) {
  FakeOllama answering({"--model", "llama3.2:latest", "--model", "qwen2:7b"});
  FakeOllama refusing({"--mode", "refuse"});
  // The delay has to stay longer than the model-list limit of the test options; with a limit above
  // 3000 ms this case would report the server as reachable.
  FakeOllama slow({"--mode", "slow", "--delay-ms", "3000"});
  struct Case {
    const char* what;
    std::string endpoint;
    std::string models;
    bool reachable;
  };
  const Case cases[] = {
      {"answering", answering.endpoint(), R"(["llama3.2:latest","qwen2:7b"])", true},
      {"refusing", refusing.endpoint(), "[]", false},
      {"slower than the limit", slow.endpoint(), "[]", false},
      {"nothing listening", sorvani::testing::closed_endpoint(), "[]", false},
  };
  // The three fakes live through the whole loop, while each case gets its own root and kernel, so
  // no state passes from one endpoint to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    ollama::OllamaOptions ollama = quiet_ollama();
    ollama.endpoint = c.endpoint;
    KernelServer server(test_options(root.path(), std::move(ollama)));
    const HttpReply reply = request(server.port(), "GET", "/api/status", {bearer()});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    // The body is compared whole, which fixes the key order too. "ollama_model" is the configured
    // name and stays "llama3.2" even when the list is empty or holds only "llama3.2:latest".
    EXPECT_EQ(reply.body, R"({"fl_watching":null,"fl_exports_seen":0,"ollama_endpoint":")" +
                              c.endpoint + R"(","ollama_model":"llama3.2","ollama_models":)" +
                              c.models + R"(,"ollama_reachable":)" +
                              (c.reachable ? "true" : "false") + "}");
  }
}

TEST(KernelStatusRoute, ShowsTheWatchedFolderAndTheHistoryLength) {
  TempFolder root;
  ollama::OllamaOptions ollama = quiet_ollama();
  ollama.model = "mistral";
  KernelOptions options = test_options(root.path(), std::move(ollama));
  observe::ObserveOptions watch;
  watch.watching = root.path() / "renders";
  // Added before the options are moved into the server; the test reaches the same state again
  // through the server's subsystems.
  options.subsystems.add(std::make_shared<observe::ObserveState>(std::move(watch)));
  KernelServer server(std::move(options));
  {
    // The inner block releases the lock before the request below, whose reply counts this same
    // history.
    auto exports = server.state().subsystems.get<observe::ObserveState>().exports.lock_blocking();
    exports->history.resize(3);
  }
  const HttpReply reply = request(server.port(), "GET", "/api/status", {bearer()});
  EXPECT_EQ(reply.status, 200);
  // The comma after the 3 belongs to the match: without it a count of 30 would pass as well.
  EXPECT_NE(reply.body.find(R"("fl_watching":")" + (root.path() / "renders").string() +
                            R"(","fl_exports_seen":3,)"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find(R"("ollama_model":"mistral")"), std::string::npos);
}

// Fills in only the token and the root, and leaves out the test options with their shorter limit,
// so the values checked are the defaults. No server is started and nothing is asked of Ollama.
TEST(KernelStatusRoute, DefaultLimitOfTheModelListIsFiveSeconds) {
  TempFolder root;
  KernelOptions options;
  options.token = "x";
  options.root = root.path();
  auto made = modules::make_kernel_state(std::move(options));
  ASSERT_TRUE(made.ok());
  std::shared_ptr<KernelState> state = std::move(made).value();
  // A reference into the state, so the shared pointer above must outlive it.
  const ollama::OllamaClient& client = state->subsystems.get<ollama::OllamaState>().client;
  EXPECT_EQ(client.model_list_time_limit, std::chrono::seconds(5));
  EXPECT_EQ(client.endpoint, "http://127.0.0.1:11434");
  EXPECT_EQ(client.model, "llama3.2");
  EXPECT_EQ(state->resolution, 1e-9);
}

}  // namespace
}  // namespace sorvani::kernel::testing
