#pragma once
// A gate for work under test: a hook the work runs as it begins (the heavy
// lane's `before_job`, say) waits there until the test opens the gate. The
// test then knows that work is under way, and proves what else answers
// meanwhile, with no clock in the proof.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvani::testing {

class HeldWork {
 public:
  // The first `let_through` arrivals pass at once; every later one waits.
  explicit HeldWork(std::size_t let_through = 0);
  // Opens the gate, so no work is left waiting on a test that has ended.
  ~HeldWork();
  HeldWork(const HeldWork&) = delete;
  HeldWork& operator=(const HeldWork&) = delete;

  // What the work runs as it begins; it may outlive this object.
  std::function<void()> hook() const;

  // Waits until `count` arrivals wait at the gate; false when they have not
  // after `limit` (a guard against a hung test, never a measure).
  bool wait_for_held(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  std::size_t arrivals() const;

  void open();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t let_through = 0;
    std::size_t arrivals = 0;
    std::size_t held = 0;
    bool open = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace sorvani::testing
