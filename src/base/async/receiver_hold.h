#pragma once
// What a receiver of a broadcast or a watch holds: the shared state, in which
// it is counted among the receivers while it lives, and how far it has read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvani::async::detail {

// `State` has a `mutex` and a `receivers` count. A moved-from hold is empty
// and no longer counted.
template <class State>
class ReceiverHold {
 public:
  // `state` must already count this receiver.
  ReceiverHold(std::shared_ptr<State> state, uint64_t cursor)
      : state_(std::move(state)), cursor_(cursor) {}
  ReceiverHold(ReceiverHold&& other) noexcept
      : state_(std::move(other.state_)), cursor_(other.cursor_) {}
  ReceiverHold& operator=(ReceiverHold&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
      cursor_ = other.cursor_;
    }
    return *this;
  }
  ReceiverHold(const ReceiverHold&) = delete;
  ReceiverHold& operator=(const ReceiverHold&) = delete;
  ~ReceiverHold() { leave(); }

  const std::shared_ptr<State>& state() const { return state_; }
  uint64_t& cursor() { return cursor_; }
  uint64_t cursor() const { return cursor_; }

 private:
  void leave() {
    auto state = std::move(state_);  // may be the last owner: unlock first
    if (!state) return;
    std::lock_guard lock(state->mutex);
    --state->receivers;
  }

  std::shared_ptr<State> state_;
  uint64_t cursor_;
};

}  // namespace sorvani::async::detail
