#include "integrations/ollama/ollama.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/json/record.h"

namespace sorvani::ollama {
namespace {

// A reply larger than this is refused rather than held in memory.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct TagList {
  std::vector<TagEntry> models;
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string bytes;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > kMaxReplyBytes) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->bytes.append(data, n);
  return n;
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// The server's own error text when it answered {"error": ...} and no
// "models": the listing reader takes that for an empty list, but a server
// that refuses has listed nothing.
std::optional<std::string> error_instead_of_listing(std::string_view body) {
  auto value = json::parse_value(body);
  if (!value.ok() || value.value().kind() != json::Value::Kind::Object) return std::nullopt;
  if (value.value().find("models")) return std::nullopt;
  const json::Value* error = value.value().find("error");
  if (!error) return std::nullopt;
  if (error->kind() == json::Value::Kind::String) return error->as_string();
  return json::write_value_compact(*error);
}

}  // namespace
}  // namespace sorvani::ollama

namespace sorvani::json {

template <>
struct Record<ollama::TagEntry> {
  using T = ollama::TagEntry;
  static constexpr std::string_view name = "TagEntry";
  static constexpr bool object_only = true;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("size", &T::size, defaulted)};
};

template <>
struct Record<ollama::TagList> {
  using T = ollama::TagList;
  static constexpr std::string_view name = "TagList";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::tuple{field("models", &T::models, defaulted)};
};

}  // namespace sorvani::json

namespace sorvani::ollama {

OllamaClient build_ollama_client(std::string endpoint, std::string model) {
  init_curl_once();
  OllamaClient ollama;
  ollama.endpoint = std::move(endpoint);
  ollama.model = std::move(model);
  ollama.client = std::make_shared<const HttpClient>();
  return ollama;
}

json::ReadResult<std::vector<TagEntry>> parse_ollama_models(std::string_view bytes) {
  auto list = json::read_json_bytes<TagList>(bytes);
  if (!list.ok()) return std::move(list).error();
  return std::move(list.value().models);
}

namespace {

// One exchange through curl: the whole reply body, or why there is none
// and whether the server had begun to answer.
struct Exchange {
  Result<std::string> body;
  bool answered = false;  // a status line came back
};

Exchange perform(const HttpClient& client, const std::string& url,
                 const std::string* post_body, std::chrono::milliseconds time_limit) {
  init_curl_once();
  EasyHandle easy;
  if (!easy.handle) return {fail("cannot start an HTTP request")};
  Body body;
  char error_text[CURL_ERROR_SIZE] = {};
  const auto limit = time_limit.count() > 0 ? time_limit : client.time_limit;
  CURL* h = easy.handle;
  curl_slist* headers = nullptr;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (post_body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // The endpoint is the local model server: never hand a request to a
  // proxy from the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (headers) curl_slist_free_all(headers);
  Exchange exchange{fail("")};
  exchange.answered = status != 0;
  if (body.too_large) {
    exchange.body = fail("reply larger than " + std::to_string(kMaxReplyBytes) + " bytes");
  } else if (code != CURLE_OK) {
    exchange.body = fail(error_text[0] != '\0' ? std::string(error_text)
                                               : std::string(curl_easy_strerror(code)));
  } else {
    exchange.body = std::move(body.bytes);
  }
  return exchange;
}

struct GenerateReply {
  std::string response;
};

}  // namespace
}  // namespace sorvani::ollama

namespace sorvani::json {

template <>
struct Record<ollama::GenerateReply> {
  static constexpr std::string_view name = "GenerateReply";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::tuple{field("response", &ollama::GenerateReply::response)};
};

}  // namespace sorvani::json

namespace sorvani::ollama {

Result<std::string> http_get(const HttpClient& client, const std::string& url,
                             std::chrono::milliseconds time_limit) {
  return perform(client, url, nullptr, time_limit).body;
}

std::string generate_request_body(std::string_view model, std::string_view prompt) {
  json::Writer w(false);
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("prompt");
  w.string(prompt);
  w.key("stream");
  w.boolean(false);
  w.key("format");
  w.string("json");
  w.key("options");
  w.begin_object();
  w.key("temperature");
  w.f64(0.1);
  w.key("num_predict");
  w.unsigned_integer(256);
  w.end_object();
  w.end_object();
  return w.take();
}

Result<std::string> generate_json_answer(const OllamaClient& ollama, std::string_view prompt) {
  static const HttpClient kUnlimited{std::chrono::milliseconds{0}};
  const HttpClient& client = ollama.client ? *ollama.client : kUnlimited;
  const std::string body = generate_request_body(ollama.model, prompt);
  Exchange exchange = perform(client, ollama.endpoint + "/api/generate", &body, {});
  if (!exchange.body.ok()) {
    // Once the reply had begun, it is the reply that broke off.
    return fail((exchange.answered ? "model reply unreadable: " : "model unreachable: ") +
                exchange.body.error().message);
  }
  auto reply = json::read_json_bytes<GenerateReply>(exchange.body.value());
  if (!reply.ok()) return fail("model reply unreadable: " + reply.error().text());
  return std::move(reply.value().response);
}

Result<std::vector<std::string>> list_ollama_models(const OllamaClient& ollama) {
  static const HttpClient kUnlimited{std::chrono::milliseconds{0}};
  const HttpClient& client = ollama.client ? *ollama.client : kUnlimited;
  auto reply = http_get(client, ollama.endpoint + "/api/tags", ollama.model_list_time_limit);
  if (!reply.ok()) {
    return fail("ollama unreachable at " + ollama.endpoint + ": " + reply.error().message);
  }
  auto entries = parse_ollama_models(reply.value());
  if (!entries.ok()) {
    return fail("ollama returned an unreadable model list: " + entries.error().text());
  }
  if (auto refusal = error_instead_of_listing(reply.value())) {
    return fail("ollama returned an unreadable model list: " + *refusal);
  }
  std::vector<std::string> names;
  names.reserve(entries.value().size());
  for (auto& entry : entries.value()) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace sorvani::ollama
