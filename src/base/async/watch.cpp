/*
 * Queues receivers until the version differs from the one they saw or no sender is left; a wake
 * takes out the whole queue at once.
 */
#include "base/async/watch.h"

#include "base/async/wait_node_internal.h"

namespace sorvani::async::detail {

boost::asio::awaitable<void> WatchCore::wait_change(uint64_t seen) {
  auto enqueue = [this, seen](NodePtr node) {
    // Tested again here because a send can land between the check in changed() and this wait.
    if (version != seen || senders == 0) return true;
    waiters_.push_back(std::move(node));
    return false;
  };
  co_await wait(enqueue);
}

void WatchCore::wake_all() { wake_queue(mutex, waiters_); }

void WatchCore::cancel_wait(const NodePtr& node) { cancel_queued(mutex, waiters_, node); }

}  // namespace sorvani::async::detail
