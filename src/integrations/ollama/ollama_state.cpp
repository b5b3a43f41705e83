/*
 * Builds the client from the start-up options, and a probe holding its own copy of it.
 */
#include "integrations/ollama/ollama_state.h"

#include <utility>

#include "integrations/ollama/model_probe.h"

namespace sorvani::ollama {
namespace {

OllamaClient client_of(OllamaOptions options) {
  OllamaClient client = build_ollama_client(std::move(options.endpoint), std::move(options.model));
  client.model_list_time_limit = options.model_list_time_limit;
  client.client = std::make_shared<const HttpClient>(HttpClient{options.time_limit});
  return client;
}

}  // namespace

// The probe is built from the member `client`, so `client` must stay declared before `models`.
OllamaState::OllamaState(OllamaOptions options)
    : client(client_of(std::move(options))), models(make_model_list_probe(client)) {}

OllamaState::~OllamaState() = default;

}  // namespace sorvani::ollama
