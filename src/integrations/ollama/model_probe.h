#pragma once
// The model list as the status route and every status-channel greeting ask
// for it. A silent Ollama would otherwise hold one thread per asker for the
// whole request limit: here one request is in flight at a time, on a thread
// of the probe's own (never the blocking pool), and every asker that comes
// while it runs waits for that same answer. No asker therefore waits longer
// than one request's limit, however many ask at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "integrations/ollama/ollama.h"

namespace sorvani::ollama {

using ModelList = Result<std::vector<std::string>>;

class ModelListProbe {
 public:
  // `fetch` asks the server once and must end within its own limit.
  explicit ModelListProbe(std::function<ModelList()> fetch);
  // Waits for a request still in flight (at most its limit).
  ~ModelListProbe();
  ModelListProbe(const ModelListProbe&) = delete;
  ModelListProbe& operator=(const ModelListProbe&) = delete;

  // The answer of the request in flight, or of a new one when none is.
  boost::asio::awaitable<ModelList> list();

  // How many requests were made so far.
  std::size_t requests_made() const;
  // How many askers wait for the request in flight (or asked for).
  std::size_t askers_waiting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A probe that lists the models of `client` within its model-list limit.
std::shared_ptr<ModelListProbe> make_model_list_probe(OllamaClient client);

}  // namespace sorvani::ollama
