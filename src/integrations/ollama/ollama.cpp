/*
 * Talks to an Ollama server for generations and the model list, and turns each failure into a text
 * the caller can pass on. Requests go through perform, which sets the time limit and reports two
 * things separately: whether the server had begun to answer, and whether a whole body came back.
 * The two generation calls use the first to tell a server never reached from a reply that broke
 * off, then hand the body to the model_client readers.
 */
#include "integrations/ollama/ollama.h"

#include <tuple>
#include <utility>

#include "base/json/record.h"
#include "base/model_client/http_client.h"

namespace sorvani::ollama {
namespace {

using model_client::HttpReply;
using model_client::HttpRequest;

// One exchange: the whole reply body whatever its status, or why there is
// none and whether the server had begun to answer.
struct Exchange {
  Result<std::string> body;
  bool answered = false;  // a status line came back
};

// Overwrites any limit the request already carries, so a caller passes the one it means.
Exchange perform(HttpRequest request, std::chrono::milliseconds time_limit) {
  request.time_limit = time_limit;
  HttpReply reply = model_client::http_exchange(request);
  Exchange exchange{fail("")};
  // Set on both outcomes: an exchange that failed may still have been answered, and the generation
  // calls word their errors by it.
  exchange.answered = reply.answered();
  if (reply.ok()) exchange.body = std::move(reply.body);
  else exchange.body = fail(std::move(reply.error));
  return exchange;
}

// The client's limit, or none for a client built without one.
std::chrono::milliseconds limit_of(const OllamaClient& ollama) {
  return ollama.client ? ollama.client->time_limit : std::chrono::milliseconds{0};
}

}  // namespace

OllamaClient build_ollama_client(std::string endpoint, std::string model) {
  OllamaClient ollama;
  ollama.endpoint = std::move(endpoint);
  ollama.model = std::move(model);
  ollama.client = std::make_shared<const HttpClient>();
  return ollama;
}

json::ReadResult<std::vector<TagEntry>> parse_ollama_models(std::string_view bytes) {
  return model_client::read_ollama_models(bytes);
}

Result<std::string> http_get(const HttpClient& client, const std::string& url,
                             std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.url = url;
  // A negative limit falls back to the client's just as zero does.
  return perform(std::move(request), time_limit.count() > 0 ? time_limit : client.time_limit).body;
}

std::string generate_request_body(std::string_view model, std::string_view prompt) {
  json::Writer w(false);
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("prompt");
  w.string(prompt);
  // Ollama streams unless told otherwise, and the reply would then be a run of JSON objects
  // instead of the single one read_generate_response is given.
  w.key("stream");
  w.boolean(false);
  w.key("format");
  w.string("json");
  w.key("options");
  w.begin_object();
  w.key("temperature");
  w.f64(0.1);
  // Ollama stops after this many tokens, so a longer JSON answer ends cut short.
  w.key("num_predict");
  w.unsigned_integer(256);
  w.end_object();
  w.end_object();
  return w.take();
}

// For a client without settings limit_of yields zero here, whereas ollama_generate falls back to
// kRequestTimeLimit.
Result<std::string> generate_json_answer(const OllamaClient& ollama, std::string_view prompt) {
  Exchange exchange = perform(model_client::ollama_generate_request(
                                  ollama.endpoint, generate_request_body(ollama.model, prompt)),
                              limit_of(ollama));
  if (!exchange.body.ok()) {
    // Once the reply had begun, it is the reply that broke off.
    return fail((exchange.answered ? "model reply unreadable: " : "model unreachable: ") +
                exchange.body.error().message);
  }
  auto response = model_client::read_generate_response(exchange.body.value());
  if (!response.ok()) return fail("model reply unreadable: " + response.error().text());
  return std::move(response).value();
}

Result<std::vector<std::string>> list_ollama_models(const OllamaClient& ollama) {
  Exchange exchange =
      perform(model_client::ollama_tags_request(ollama.endpoint, {}), ollama.model_list_time_limit);
  if (!exchange.body.ok()) {
    return fail("ollama unreachable at " + ollama.endpoint + ": " + exchange.body.error().message);
  }
  const std::string& body = exchange.body.value();
  auto entries = model_client::read_ollama_models(body);
  if (!entries.ok()) {
    return fail("ollama returned an unreadable model list: " + entries.error().text());
  }
  // An error reply has no "models" member, so it reads above as an empty list without failing.
  // This check keeps a refusal from passing for a server that has no models.
  if (auto refusal = model_client::ollama_refusal(body)) {
    return fail("ollama returned an unreadable model list: " + *refusal);
  }
  std::vector<std::string> names;
  names.reserve(entries.value().size());
  for (auto& entry : entries.value()) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace sorvani::ollama

namespace sorvani::json {

// Writing a request writes its `options` through this record, so it has to be declared before that
// happens. A specialisation belongs to the namespace of its template, which is why the ollama
// namespace is closed and reopened around both records.
template <>
struct Record<ollama::GenerateOptions> {
  using T = ollama::GenerateOptions;
  static constexpr std::string_view name = "GenerateOptions";
  static constexpr auto fields =
      Fields{field("temperature", &T::temperature), field("num_predict", &T::num_predict)};
};

}  // namespace sorvani::json

namespace sorvani::ollama {
namespace {

// Has no "format" member, unlike generate_request_body, so the model may answer in free text.
// ollama_generate fills it by position: reordering the members means changing that call too.
struct GenerateRequest {
  std::string model;
  std::string prompt;
  bool stream = false;
  GenerateOptions options;
};

}  // namespace
}  // namespace sorvani::ollama

namespace sorvani::json {

template <>
struct Record<ollama::GenerateRequest> {
  using T = ollama::GenerateRequest;
  static constexpr std::string_view name = "GenerateRequest";
  static constexpr auto fields = Fields{field("model", &T::model), field("prompt", &T::prompt),
                                        field("stream", &T::stream), field("options", &T::options)};
};

}  // namespace sorvani::json

namespace sorvani::ollama {

// Gives the kind of failure and the bare reason, without the prefixes generate_json_answer adds.
// With a 60 s limit, a server that sends its status line after 2 s and is still writing at 60 s
// yields `unreadable`; one that refuses the connection yields `unreachable`.
Generated ollama_generate(const OllamaClient& ollama, std::string_view prompt,
                          const GenerateOptions& options) {
  // A client built without settings keeps the kernel's default limit.
  const auto limit = ollama.client ? ollama.client->time_limit : kRequestTimeLimit;
  std::string body = json::write_json_compact(
      GenerateRequest{ollama.model, std::string(prompt), false, options});
  Exchange exchange =
      perform(model_client::ollama_generate_request(ollama.endpoint, std::move(body)), limit);
  if (!exchange.body.ok()) {
    // A limit that strikes once the server has begun to answer cuts its
    // reply short: what came back cannot be read.
    return GenerateError{exchange.answered ? GenerateFailure::unreadable : GenerateFailure::unreachable,
                         exchange.body.error().message};
  }
  auto response = model_client::read_generate_response(exchange.body.value());
  if (!response.ok()) return GenerateError{GenerateFailure::unreadable, response.error().text()};
  return std::move(response).value();
}

}  // namespace sorvani::ollama
