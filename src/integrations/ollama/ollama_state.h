#pragma once
// The kernel's Ollama client and the one model-list request the status and
// every status-channel greeting share (model_probe.h), made by the module
// list: from the start-up's options under `serve`, else the defaults.

#include <chrono>
#include <memory>
#include <string>

#include "integrations/ollama/ollama.h"
#include "integrations/ollama/ollama_fwd.h"

namespace sorvani::ollama {

struct OllamaOptions {
  std::string endpoint{kDefaultEndpoint};
  std::string model{kDefaultModel};
  // The limit of every request but the model list; tests shorten it.
  std::chrono::milliseconds time_limit = kRequestTimeLimit;
  // The limit of the status' model-list request; tests shorten it.
  std::chrono::milliseconds model_list_time_limit = kModelListTimeLimit;
};

struct OllamaState {
  explicit OllamaState(OllamaOptions options = {});
  ~OllamaState();

  const OllamaClient client;
  const std::shared_ptr<ModelListProbe> models;
};

}  // namespace sorvani::ollama
