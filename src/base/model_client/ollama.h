#pragma once
// The wire of a local Ollama server, shared by the studio's kernel and
// ruvo's generator: its two endpoints as requests of the one HTTP client,
// and the readers of what they answer. The endpoint is the server's base
// address; paths are appended to it unchanged.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/read_error.h"
#include "base/model_client/http_client.h"

namespace sorvani::model_client {

// GET <endpoint>/api/tags within `time_limit`.
HttpRequest ollama_tags_request(std::string_view endpoint, std::chrono::milliseconds time_limit);

// POST <endpoint>/api/generate with a JSON body; the caller sets the limits.
HttpRequest ollama_generate_request(std::string_view endpoint, std::string body);

// One model of the server's listing.
struct OllamaModel {
  std::string name;
  std::uint64_t size = 0;  // 0 when the listing leaves it out
};

// Reads a listing {"models":[{"name":..., "size":...}]}: other members are
// skipped, a missing "models" reads as an empty list.
json::ReadResult<std::vector<OllamaModel>> read_ollama_models(std::string_view body);

// The server's own error text when it answered {"error": ...} and no
// "models": the listing reader takes that for an empty list, but a server
// that refuses has listed nothing. None when the body is no such refusal.
std::optional<std::string> ollama_refusal(std::string_view body);

// The model's text in a non-streaming generate reply: the string
// "response" of the reply object.
json::ReadResult<std::string> read_generate_response(std::string_view body);

}  // namespace sorvani::model_client
