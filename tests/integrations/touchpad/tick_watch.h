#pragma once
// What the touchpad reader's ticks found, for tests that wait on them: the
// looks that kept the reader running and those that retired it. Waits are
// for a count of ticks, never for a stretch of time (the limit only stops
// a hung test).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "integrations/touchpad/reader.h"

namespace sorvani::touchpad::testing {

class TickWatch {
 public:
  // A reader timing whose ticks (short unless given) are told to this watch.
  ReaderTiming timing(std::chrono::milliseconds tick = std::chrono::milliseconds(20)) const {
    ReaderTiming timing;
    timing.tick = tick;
    timing.after_tick = [shared = shared_](bool retired) {
      std::lock_guard lock(shared->mutex);
      ++(retired ? shared->retired : shared->kept);
      shared->changed.notify_all();
    };
    return timing;
  }

  // Waits until `total` ticks in all have kept a reader running.
  bool wait_kept(std::size_t total) { return wait(total, &Shared::kept); }
  // Waits until `total` readers in all have retired.
  bool wait_retired(std::size_t total) { return wait(total, &Shared::retired); }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t kept = 0;
    std::size_t retired = 0;
  };

  bool wait(std::size_t total, std::size_t Shared::*counter) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return shared_.get()->*counter >= total; });
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace sorvani::touchpad::testing
