/*
 * Holds work at a gate made of a mutex, a condition variable and counters. Each hook shares
 * ownership of that state, so it can still run after the HeldWork is gone.
 */
#include "support/held_work.h"

namespace sorvani::testing {

HeldWork::HeldWork(std::size_t let_through) { shared_->let_through = let_through; }

HeldWork::~HeldWork() { open(); }

std::function<void()> HeldWork::hook() const {
  return [shared = shared_] {
    std::unique_lock lock(shared->mutex);
    // With `let_through` 1, the first arrival passes and the second waits; both are counted.
    if (++shared->arrivals <= shared->let_through) return;
    ++shared->held;
    // Tests and held work wait on the same condition variable, hence notify_all.
    shared->changed.notify_all();
    shared->changed.wait(lock, [&] { return shared->open; });
    --shared->held;
  };
}

bool HeldWork::wait_for_held(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->held >= count; });
}

std::size_t HeldWork::arrivals() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->arrivals;
}

void HeldWork::open() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->open = true;
  }
  shared_->changed.notify_all();
}

}  // namespace sorvani::testing
