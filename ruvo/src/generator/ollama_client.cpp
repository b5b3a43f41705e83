// The HTTP half of the Ollama generator: where the server is, whether it
// has the model, and the one generation request with its record.

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "base/json/value.h"
#include "base/text/text.h"
#include "generator/ollama.h"

namespace ruvo::generator {

namespace {

namespace json = sorvani::json;

// A reply larger than this is cut off as a failed request rather than held
// in memory: no answer the prompts ask for comes near it.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Reply {
  std::string body;
  bool too_large = false;
};

std::size_t append_reply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::size_t n = size * count;
  if (reply->body.size() + n > kMaxReplyBytes) {
    reply->too_large = true;
    return 0;  // curl stops with a write error
  }
  reply->body.append(data, n);
  return n;
}

// Ends a request when the server has sent nothing for `limit`: counted
// from the end of the upload, and again from every piece of the answer.
struct IdleWatch {
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  curl_off_t received = -1;
  curl_off_t sent = -1;
  bool expired = false;
};

int watch_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* watch = static_cast<IdleWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down_now != watch->received || up_now != watch->sent) {
    watch->received = down_now;
    watch->sent = up_now;
    watch->last = now;
    return 0;
  }
  if (now - watch->last < watch->limit) return 0;
  watch->expired = true;
  return 1;  // curl stops with an aborted transfer
}

// What came of one request: the body of a status below 400, or the
// client's one-line description of why there is none.
struct Exchange {
  bool ok = false;
  std::string body;
  std::string failure;
};

Exchange perform(CURL* h, const std::string& url, IdleWatch* idle = nullptr) {
  Reply reply;
  if (idle) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, idle);
  }
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_reply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // The server is a local model server: never hand a request (and the
  // prompt with the project's texts) to a proxy from the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  const CURLcode code = curl_easy_perform(h);
  Exchange out;
  if (reply.too_large) {
    out.failure = url + ": reply larger than " + std::to_string(kMaxReplyBytes) + " bytes";
    return out;
  }
  if (idle && idle->expired) {
    out.failure = url + ": the server sent nothing for " + std::to_string(idle->limit.count()) + " ms";
    return out;
  }
  if (code != CURLE_OK) {
    out.failure = url + ": " + (error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
    return out;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    char* answered = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &answered);
    out.failure = std::string(answered ? answered : url.c_str()) + ": status code " + std::to_string(status);
    return out;
  }
  out.ok = true;
  out.body = std::move(reply.body);
  return out;
}

std::string error_answer(std::string description) {
  json::Value answer = json::Value::object();
  answer["error"] = std::move(description);
  return json::write_value_compact(answer);
}

constexpr std::string_view kUnreadableAnswer = R"({"error":"unreadable response"})";

// The model's text from a generation reply: its "response" when that is a
// string.
std::string answer_of(std::string_view body) {
  auto value = json::parse_value(body);
  if (!value.ok()) return std::string(kUnreadableAnswer);
  const json::Value* response = value.value().find("response");
  if (!response || response->kind() != json::Value::Kind::String) return std::string(kUnreadableAnswer);
  return response->as_string();
}

}  // namespace

// One easy handle for every generation request of a run, so that a kept-
// alive connection is reused.
struct HttpSession {
  HttpSession() : handle(curl_easy_init()) {}
  ~HttpSession() {
    if (handle) curl_easy_cleanup(handle);
  }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  CURL* handle;
};

OllamaGenerator::OllamaGenerator(std::string model, std::string url, std::uint64_t seed, double temperature,
                                 std::uint64_t limit)
    : model_(std::move(model)), url_(std::move(url)), seed_(seed), temperature_(temperature), limit_(limit) {
  init_curl_once();
  client_ = std::make_unique<HttpSession>();
}

OllamaGenerator::~OllamaGenerator() = default;

std::unique_ptr<OllamaGenerator> new_ollama_generator(std::string model, std::string url, std::uint64_t seed,
                                                      double temperature, std::uint64_t limit) {
  return std::make_unique<OllamaGenerator>(std::move(model), std::move(url), seed, temperature, limit);
}

std::string OllamaGenerator::request_body(const std::string& prompt, std::uint64_t num_predict,
                                          const json::Value& format, std::uint64_t call) const {
  json::Value options = json::Value::object();
  options["temperature"] = json::Value(temperature_);
  options["seed"] = seed_ * 1000 + call;  // wraps: every request of a run has its own seed
  options["num_predict"] = num_predict;
  options["num_ctx"] = std::uint64_t{8192};
  options["repeat_penalty"] = 1.15;
  json::Value body = json::Value::object();
  body["model"] = model_;
  body["prompt"] = prompt;
  body["format"] = format;
  body["stream"] = false;
  body["options"] = std::move(options);
  return json::write_value_compact(body);
}

std::string OllamaGenerator::generate(std::string prompt, std::uint64_t num_predict, json::Value format) {
  const std::uint64_t call = ++calls_;
  const std::string body = request_body(prompt, num_predict, format, call);
  const auto started = std::chrono::steady_clock::now();

  std::string answer;
  if (!client_->handle) {
    answer = error_answer("cannot start an HTTP request");
  } else {
    CURL* h = client_->handle;
    curl_easy_reset(h);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kGenerationConnectLimit.count()));
    // Silence for the idle limit ends the request; a model that keeps
    // sending is waited for however long it takes.
    IdleWatch idle{idle_limit_};
    Exchange exchange = perform(h, url_ + "/api/generate", &idle);
    curl_slist_free_all(headers);
    answer = exchange.ok ? answer_of(exchange.body) : error_answer(std::move(exchange.failure));
  }

  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  seconds_ += waited;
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
  if (const char* value = std::getenv("OLLAMA_HOST"); value && sorvani::text::is_valid_utf8(value)) host = value;
  return resolve_ollama_url(option, host);
}

sorvani::Status check_ollama_model(const OllamaGenerator& generator, std::chrono::milliseconds limit) {
  init_curl_once();
  HttpSession session;
  if (!session.handle) return sorvani::fail("cannot start an HTTP request");
  curl_easy_setopt(session.handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(session.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  Exchange exchange = perform(session.handle, generator.url() + "/api/tags");
  if (!exchange.ok) {
    return sorvani::Error("no Ollama server at " + generator.url() +
                              " (start it, pass --ollama-url, or use --generator lexical)",
                          {std::move(exchange.failure)});
  }
  auto listing = json::parse_value(exchange.body);
  if (!listing.ok()) return sorvani::fail("Failed to read JSON: " + listing.error().text());
  std::vector<std::string> names;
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
    if (name == model || name == model + ":latest") return sorvani::ok_status();
    if (!have.empty()) have += ", ";
    have += name;
  }
  return sorvani::fail("model " + model + " is not available at " + generator.url() + " (have: " + have +
                       "); run `ollama pull " + model + "`");
}

}  // namespace ruvo::generator
