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

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/unique_function.h"
#include "base/error/error.h"

namespace sorvani::async {

class TaskHandle;

namespace detail {

struct TaskState;
using TaskBody = UniqueFunction<boost::asio::awaitable<void>()>;

// Starts the task (compiled once in task.cpp).
TaskHandle start_task(const boost::asio::any_io_executor& executor, TaskBody body,
                      std::string name);

}  // namespace detail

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
  friend TaskHandle detail::start_task(const boost::asio::any_io_executor&, detail::TaskBody,
                                       std::string);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

template <class F>
TaskHandle spawn_task(boost::asio::any_io_executor executor, F body, std::string name) {
  if constexpr (std::is_invocable_v<F&>) {
    return detail::start_task(executor, detail::TaskBody(std::move(body)), std::move(name));
  } else {
    // An awaitable: the task runs it as it is.
    auto run = [op = std::move(body)]() mutable { return std::move(op); };
    return detail::start_task(executor, detail::TaskBody(std::move(run)), std::move(name));
  }
}

}  // namespace sorvani::async
