#include "integrations/ollama/model_probe.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/async/watch.h"

namespace sorvani::ollama {
namespace {

// One request and everyone waiting for it: its answer is sent once, and a
// receiver subscribed before that send always sees it.
struct Flight {
  async::WatchSender<std::optional<ModelList>> answer =
      async::make_watch<std::optional<ModelList>>(std::nullopt).first;
  std::size_t askers = 0;  // under the probe's mutex
};

}  // namespace

struct ModelListProbe::Impl {
  std::function<ModelList()> fetch;
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<Flight> current;  // the request in flight or asked for
  bool started = false;             // `current` is being fetched
  bool stopping = false;
  std::size_t requests = 0;
  std::thread worker;

  void run() {
    pthread_setname_np(pthread_self(), "ollama-probe");
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || (current && !started); });
      if (stopping) return;
      std::shared_ptr<Flight> flight = current;
      started = true;
      ++requests;
      lock.unlock();
      ModelList answer = run_catching_fetch();
      lock.lock();
      // Askers from now on start a new request; those subscribed to this
      // one get its answer.
      current.reset();
      started = false;
      lock.unlock();
      flight->answer.send_replace(std::move(answer));
      lock.lock();
    }
  }

  ModelList run_catching_fetch() {
    try {
      return fetch();
    } catch (const std::exception& e) {
      return fail(std::string("the model list request failed: ") + e.what());
    } catch (...) {
      return fail("the model list request failed");
    }
  }
};

ModelListProbe::ModelListProbe(std::function<ModelList()> fetch) : impl_(std::make_unique<Impl>()) {
  impl_->fetch = std::move(fetch);
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

ModelListProbe::~ModelListProbe() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->worker.join();
  // Askers still waiting see the sender go away and get no answer.
  std::lock_guard lock(impl_->mutex);
  impl_->current.reset();
}

boost::asio::awaitable<ModelList> ModelListProbe::list() {
  std::optional<async::WatchReceiver<std::optional<ModelList>>> receiver;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->current) {
      impl_->current = std::make_shared<Flight>();
      impl_->wake.notify_one();
    }
    receiver.emplace(impl_->current->answer.subscribe());
    ++impl_->current->askers;
  }
  for (;;) {
    if (std::optional<ModelList> answer = receiver->borrow()) co_return std::move(*answer);
    if (!co_await receiver->changed()) co_return fail("the studio is stopping");
  }
}

std::size_t ModelListProbe::askers_waiting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->current ? impl_->current->askers : 0;
}

std::size_t ModelListProbe::requests_made() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::shared_ptr<ModelListProbe> make_model_list_probe(OllamaClient client) {
  return std::make_shared<ModelListProbe>(
      [client = std::move(client)] { return list_ollama_models(client); });
}

}  // namespace sorvani::ollama
