#pragma once
// Tasks: coroutines started on the runtime that run on their own.
//
// spawn_task starts a coroutine on a strand of its own and returns a handle.
// Letting go of the handle does not stop the task: it runs to its end
// (detached). abort() cancels it at its next suspension point: the operation
// it waits for completes with operation_aborted, the coroutine unwinds and its
// locals are released (a pending lock acquisition is withdrawn, blocking work
// it waited for runs on with its result dropped).
//
// Nothing thrown inside a task escapes it: an exception ends the task, is
// logged with the task's name and becomes the error that join() returns.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/wait_node.h"
#include "base/error/error.h"

namespace sorvani::async {

namespace detail {

struct TaskState {
  explicit TaskState(std::string task_name, asio::strand<asio::any_io_executor> s)
      : name(std::move(task_name)), strand(std::move(s)) {}

  std::string name;
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal abort_signal;  // touched only on `strand`
  std::atomic<bool> finished{false};

  std::mutex mutex;
  std::optional<Status> outcome;
  std::vector<NodePtr> joiners;

  // Records how the task ended, logs a failure, wakes join().
  void complete(std::exception_ptr e);

  void cancel_wait(const NodePtr& node);
};

}  // namespace detail

class TaskHandle;

// Starts `body` (a callable returning awaitable<void>, or an awaitable<void>)
// on `executor`. Prefer a callable: the callable, with its captures, lives as
// long as the task.
template <class F>
TaskHandle spawn_task(boost::asio::any_io_executor executor, F body, std::string name = "task");

class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to stop at its next suspension point. Safe from any
  // thread, any number of times, also after the task ended.
  void abort() const;

  bool is_finished() const;

  // Waits for the end of the task: success, "task <name> aborted" or
  // "task <name> failed: <exception text>".
  boost::asio::awaitable<Status> join() const;

 private:
  template <class F>
  friend TaskHandle spawn_task(boost::asio::any_io_executor, F, std::string);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

template <class F>
TaskHandle spawn_task(boost::asio::any_io_executor executor, F body, std::string name) {
  auto state = std::make_shared<detail::TaskState>(std::move(name),
                                                   boost::asio::make_strand(executor));
  boost::asio::co_spawn(state->strand, std::move(body),
                        boost::asio::bind_cancellation_slot(
                            state->abort_signal.slot(),
                            [state](std::exception_ptr e) { state->complete(e); }));
  return TaskHandle(std::move(state));
}

}  // namespace sorvani::async
