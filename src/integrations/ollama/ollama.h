#pragma once
// The kernel's connection to a local Ollama server: its address, the model
// it asks, and the limits of its requests. The requests go through the one
// HTTP client and Ollama wire that ruvo shares (base/model_client). Calls
// are blocking: run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error/error.h"
#include "base/json/read_error.h"
#include "base/model_client/ollama.h"

namespace sorvani::ollama {

inline constexpr std::string_view kDefaultEndpoint = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultModel = "llama3.2";
// Every request of the client unless the request sets its own limit.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{60'000};
// The model list is asked with a limit of its own.
inline constexpr std::chrono::milliseconds kModelListTimeLimit{5'000};

// Settings shared by every request of one client (one per process).
struct HttpClient {
  // Limit of a whole exchange, from connecting until the reply body has
  // been read; zero means none.
  std::chrono::milliseconds time_limit = kRequestTimeLimit;
};

struct OllamaClient {
  std::string endpoint;  // used as given: "/api/tags" is appended to it
  std::string model;
  std::shared_ptr<const HttpClient> client;  // copies share it
  // The limit of the model-list request; tests shorten it.
  std::chrono::milliseconds model_list_time_limit = kModelListTimeLimit;
};

// The kernel's client with a 60-second limit per request. Never fails.
OllamaClient build_ollama_client(std::string endpoint = std::string(kDefaultEndpoint),
                                 std::string model = std::string(kDefaultModel));

// How a composition is asked for: no streaming, these sampling settings.
struct GenerateOptions {
  double temperature = 0;
  std::uint32_t num_predict = 0;
};

// Where a generation failed: the server was not reached (or the exchange
// ran out of time before it answered), or what it answered could not be
// read as a generation (its own error replies included).
enum class GenerateFailure : std::uint8_t { unreachable, unreadable };

struct GenerateError {
  GenerateFailure failure = GenerateFailure::unreachable;
  std::string text;  // the HTTP client's or the JSON reader's own words
};

// The model's text, or why there is none.
using Generated = std::variant<std::string, GenerateError>;

// POST <endpoint>/api/generate with {"model", "prompt", "stream": false,
// "options"} within the client's limit; the reply's "response" whatever the
// HTTP status. Blocking.
Generated ollama_generate(const OllamaClient& ollama, std::string_view prompt,
                          const GenerateOptions& options);

// One model of the server's listing.
using TagEntry = model_client::OllamaModel;

// Reads the server's model listing: {"models":[{"name":..., "size":...}]}.
// Other members are skipped; a missing "models" reads as an empty list.
json::ReadResult<std::vector<TagEntry>> parse_ollama_models(std::string_view bytes);

// GET <endpoint>/api/tags within the model-list limit; the names in the
// server's order. Fails with "ollama unreachable at <endpoint>: <reason>"
// or "ollama returned an unreadable model list: <reason>". Blocking.
Result<std::vector<std::string>> list_ollama_models(const OllamaClient& ollama);

// A plain HTTP GET through the client: the reply body whatever its status.
// `time_limit` replaces the client's own when it is not zero. Blocking.
Result<std::string> http_get(const HttpClient& client, const std::string& url,
                             std::chrono::milliseconds time_limit = {});

// The body of a one-shot generate request that asks for a JSON answer:
// {"model","prompt","stream":false,"format":"json",
//  "options":{"temperature":0.1,"num_predict":256}}.
std::string generate_request_body(std::string_view model, std::string_view prompt);

// POST <endpoint>/api/generate with that body within the client's limit;
// the model's answer, the string "response" of the reply object. Fails with
// "model unreachable: <reason>" when no reply came (or the limit struck
// before one began), "model reply unreadable: <reason>" when the reply
// broke off or is not an object with a string "response". Blocking.
Result<std::string> generate_json_answer(const OllamaClient& ollama, std::string_view prompt);

}  // namespace sorvani::ollama
