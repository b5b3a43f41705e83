/*
 * Receivers sleep here until the message number they need has been sent or no sender is left.
 */
#include "base/async/broadcast.h"

#include "base/async/wait_node_internal.h"

namespace sorvani::async::detail {

boost::asio::awaitable<void> BroadcastCore::wait_message(uint64_t next) {
  auto enqueue = [this, next](NodePtr node) {
    // With sent at 5, a receiver needing 4 returns at once; one needing 5 queues.
    if (next < sent || senders == 0) return true;
    waiters_.push_back(std::move(node));
    return false;
  };
  co_await wait(enqueue);
}

void BroadcastCore::wake_all() { wake_queue(mutex, waiters_); }

void BroadcastCore::drop_sender() {
  bool last;
  {
    std::lock_guard lock(mutex);
    last = --senders == 0;
  }
  if (last) wake_all();
}

void BroadcastCore::cancel_wait(const NodePtr& node) { cancel_queued(mutex, waiters_, node); }

}  // namespace sorvani::async::detail
