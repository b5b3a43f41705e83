/*
 * Builds an app state wired to a kernel state and a runtime, over a fresh folder that is removed
 * again at the end. The kernel and the app state share that folder and the kernel object, and the
 * app state runs its work on the runtime's executor. Tests replace single pieces of studio work
 * through the helper functions and drive coroutines to their end through run().
 */
#pragma once
// An app state over a temporary home with a kernel state of known token,
// and a runtime to run its coroutines and jobs on.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/state/app_state.h"
#include "base/async/runtime.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::app::testing {

inline constexpr std::string_view kToken = "tok_0123456789abcdefghijklm";

// Sets this one function and leaves the other work at its defaults; measure_work does the same for
// measuring.
inline StudioWork arrange_work(
    std::function<Result<ArrangeOutcome>(const Path&, const Session&)> arrange) {
  StudioWork work;
  work.arrange = std::move(arrange);
  return work;
}

inline StudioWork measure_work(std::function<Status(const Path&, const Reference&)> measure) {
  StudioWork work;
  work.measure_reference = std::move(measure);
  return work;
}

class StateFixture {
 public:
  explicit StateFixture(StudioWork work = {}, ShutdownHook shutdown = {})
      : runtime_(std::make_unique<async::Runtime>(async::RuntimeOptions{2, 4})) {
    std::random_device rd;
    // The process id and a random number keep test programs and fixtures that run at the same time
    // out of each other's folders.
    home_ = std::filesystem::temp_directory_path() /
            ("sorvani-state-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(home_);
    kernel::KernelOptions k;
    k.token = std::string(kToken);
    k.root = home_;
    kernel_ = kernel::make_kernel_state(std::move(k));
    AppStateOptions options;
    options.home = home_;
    options.kernel = kernel_;
    options.executor = runtime_->executor();
    options.work = std::move(work);
    options.shutdown = std::move(shutdown);
    state_ = make_app_state(std::move(options));
  }
  ~StateFixture() {
    // Comes before the removal, so that work on the runtime isn't left using a folder that is
    // being deleted.
    runtime_->shutdown();
    std::error_code ignored;
    // The overload with an error code doesn't throw on a failed removal, which in a destructor
    // would end the program.
    std::filesystem::remove_all(home_, ignored);
  }

  AppState& state() { return *state_; }
  std::shared_ptr<AppState> shared_state() { return state_; }
  kernel::KernelState& kernel() { return *kernel_; }
  const std::filesystem::path& home() const { return home_; }

  // Runs the coroutine `make()` returns on the runtime and gives its value.
  template <class F>
  auto run(F make) {
    auto result = runtime_->block_on([&] { return make(); });
    // A Status is returned as it is, for the test to check. A Result is unwrapped, and its error
    // becomes an exception with the same message, so callers get the bare value.
    if constexpr (std::is_same_v<decltype(result), Status>) {
      return result;
    } else {
      if (!result.ok()) throw std::runtime_error(result.error().message);
      return std::move(result).value();
    }
  }

 private:
  // Declared first and so destroyed last: the app state, which was given this runtime's executor,
  // lets go of its members before the runtime does.
  std::unique_ptr<async::Runtime> runtime_;
  std::filesystem::path home_;
  std::shared_ptr<kernel::KernelState> kernel_;
  std::shared_ptr<AppState> state_;
};

}  // namespace sorvani::app::testing
