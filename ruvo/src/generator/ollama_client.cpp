// The HTTP half of the Ollama generator: where the server is, whether it
// has the model, and the one generation request with its record.

#include <cstdlib>

#include "base/json/value.h"
#include "base/model_client/http_client.h"
#include "base/model_client/ollama.h"
#include "base/text/text.h"
#include "generator/ollama.h"

namespace ruvo::generator {

namespace {

namespace json = sorvani::json;
namespace model_client = sorvani::model_client;

// What came of one request: the body of a status below 400, or a one-line
// description of why there is none, led by the address asked.
struct Exchange {
  // Decides which of the other two members counts: body is filled only when this is true, failure
  // only when it is false.
  bool ok = false;
  std::string body;
  std::string failure;
};

// Sorts a reply in three steps, and the first that applies wins: the request could not start, it
// failed under way, or the server answered with status 400 or more. A 404 therefore becomes a
// failure with the code in its text, while a 204 counts as ok and its body is left to the caller's
// JSON parsing.
Exchange perform(model_client::HttpSession& session, const model_client::HttpRequest& request) {
  model_client::HttpReply reply = session.exchange(request);
  Exchange out;
  if (reply.failure == model_client::HttpFailure::cannot_start) {
    out.failure = reply.error;
    return out;
  }
  if (!reply.ok()) {
    out.failure = request.url + ": " + reply.error;
    return out;
  }
  if (reply.status >= 400) {
    out.failure = reply.effective_url + ": status code " + std::to_string(reply.status);
    return out;
  }
  out.ok = true;
  out.body = std::move(reply.body);
  return out;
}

// Goes through the JSON writer because the description is free text: a quote or line break in it
// must not break the answer, which is recorded and parsed like a real one.
std::string error_answer(std::string description) {
  json::Value answer = json::Value::object();
  answer["error"] = std::move(description);
  return json::write_value_compact(answer);
}

constexpr std::string_view kUnreadableAnswer = R"({"error":"unreadable response"})";

// The model's text from a generation reply: its "response" when that is a
// string.
std::string answer_of(std::string_view body) {
  // Only the envelope is parsed here. The "response" string is passed on as it stands, even when
  // empty, and whether it holds usable JSON is for the reader of the answer to decide.
  auto value = json::parse_value(body);
  if (!value.ok()) return std::string(kUnreadableAnswer);
  const json::Value* response = value.value().find("response");
  if (!response || response->kind() != json::Value::Kind::String) return std::string(kUnreadableAnswer);
  return response->as_string();
}

}  // namespace

// One connection for every generation request of a run, so that a kept-
// alive connection is reused.
struct HttpSession {
  model_client::HttpSession session;
};

// The url is stored as given; trimming, scheme and loopback handling belong to resolve_ollama_url
// and have to happen before this.
OllamaGenerator::OllamaGenerator(std::string model, std::string url, std::uint64_t seed, double temperature,
                                 std::uint64_t limit)
    : model_(std::move(model)), url_(std::move(url)), seed_(seed), temperature_(temperature), limit_(limit) {
  client_ = std::make_unique<HttpSession>();
}

// Defined here and not in the header because unique_ptr can delete HttpSession only where that
// type is complete.
OllamaGenerator::~OllamaGenerator() = default;

std::unique_ptr<OllamaGenerator> new_ollama_generator(std::string model, std::string url, std::uint64_t seed,
                                                      double temperature, std::uint64_t limit) {
  return std::make_unique<OllamaGenerator>(std::move(model), std::move(url), seed, temperature, limit);
}

// The call number is a parameter and not read from calls_, so building a body counts nothing and
// equal arguments on one generator give equal text.
std::string OllamaGenerator::request_body(const std::string& prompt, std::uint64_t num_predict,
                                          const json::Value& format, std::uint64_t call) const {
  json::Value options = json::Value::object();
  options["temperature"] = json::Value(temperature_);
  // Seed 7 and call 3 give 7003. Seeds of neighbouring runs meet only after a thousand calls: call
  // 1001 of seed 7 gives 8001, as does call 1 of seed 8.
  options["seed"] = seed_ * 1000 + call;  // wraps: every request of a run has its own seed
  options["num_predict"] = num_predict;
  // Ollama's context window in tokens; the prompt and the generated answer share it, so a longer
  // prompt leaves less room for num_predict.
  options["num_ctx"] = std::uint64_t{8192};
  options["repeat_penalty"] = 1.15;
  json::Value body = json::Value::object();
  body["model"] = model_;
  body["prompt"] = prompt;
  body["format"] = format;
  // Ollama streams by default, sending a series of JSON objects; answer_of needs the whole reply
  // to be a single one.
  body["stream"] = false;
  body["options"] = std::move(options);
  return json::write_value_compact(body);
}

std::string OllamaGenerator::generate(std::string prompt, std::uint64_t num_predict, json::Value format) {
  // Counted before anything can fail, so numbers start at 1 and a failed request uses one up too.
  const std::uint64_t call = ++calls_;
  const std::string body = request_body(prompt, num_predict, format, call);
  const auto started = std::chrono::steady_clock::now();

  // Silence for the idle limit ends the request; a model that keeps
  // sending is waited for however long it takes.
  model_client::HttpRequest request = model_client::ollama_generate_request(url_, body);
  // Connecting has its own, shorter limit, so an unreachable server is noticed long before the
  // idle limit would end the wait.
  request.connect_limit = kGenerationConnectLimit;
  request.idle_limit = idle_limit_;
  Exchange exchange = perform(client_->session, request);
  const std::string answer = exchange.ok ? answer_of(exchange.body) : error_answer(std::move(exchange.failure));

  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  seconds_ += waited;
  // The prompt is moved only now, since request_body had to read it first; the answer is copied
  // because it is also returned.
  records_.push_back({call, waited, std::move(prompt), answer});
  return answer;
}

std::string resolve_ollama_url(std::optional<std::string_view> option, std::optional<std::string_view> host) {
  std::string raw = option ? std::string(*option) : host ? std::string(*host) : std::string("127.0.0.1:11434");
  std::string url(sorvani::text::trim(raw));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "http://" + url;
  const std::string_view any = "://0.0.0.0";
  for (std::size_t at = url.find(any); at != std::string::npos; at = url.find(any, at + 3)) {
    url.replace(at, any.size(), "://127.0.0.1");
  }
  return url;
}

std::string resolve_ollama_url(std::optional<std::string_view> option) {
  std::optional<std::string_view> host;
  // The view points into the environment's own memory, which is fine because the call below copies
  // it into a string straight away.
  if (const char* value = std::getenv("OLLAMA_HOST"); value && sorvani::text::is_valid_utf8(value)) host = value;
  return resolve_ollama_url(option, host);
}

// Uses a session of its own and bypasses generate, so the check adds nothing to the generator's
// calls, seconds or records.
sorvani::Status check_ollama_model(const OllamaGenerator& generator, std::chrono::milliseconds limit) {
  model_client::HttpSession session;
  Exchange exchange = perform(session, model_client::ollama_tags_request(generator.url(), limit));
  if (!exchange.ok) {
    return sorvani::Error("no Ollama server at " + generator.url() +
                              " (start it, pass --ollama-url, or use --generator lexical)",
                          {std::move(exchange.failure)});
  }
  auto listing = json::parse_value(exchange.body);
  if (!listing.ok()) return sorvani::fail("Failed to read JSON: " + listing.error().text());
  std::vector<std::string> names;
  // A listing without a "models" array is not an error of its own: names stays empty and the check
  // ends in the "not available" message with nothing listed.
  if (const json::Value* models = listing.value().find("models");
      models && models->kind() == json::Value::Kind::Array) {
    for (const json::Value& entry : models->as_array()) {
      const json::Value* name = entry.find("name");
      if (name && name->kind() == json::Value::Kind::String) names.push_back(name->as_string());
    }
  }
  const std::string& model = generator.model();
  std::string have;
  for (const std::string& name : names) {
    // Asking for "abc" accepts "abc" or "abc:latest" but not "abc:small"; another tag has to be
    // asked for in full.
    if (name == model || name == model + ":latest") return sorvani::ok_status();
    if (!have.empty()) have += ", ";
    have += name;
  }
  return sorvani::fail("model " + model + " is not available at " + generator.url() + " (have: " + have +
                       "); run `ollama pull " + model + "`");
}

}  // namespace ruvo::generator
