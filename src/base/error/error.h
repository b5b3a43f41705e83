#pragma once
// Failures as values: every fallible function returns Result<T>, whose error
// carries a message written for the producer and the chain of its causes.

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sorvani {

// What sort of failure an error is, said where it arises: the caller
// decides what to do by its kind, never by its text. The HTTP layer turns a
// kind into a status in one place (http::error_reply).
enum class ErrorKind {
  unspecified,  // nothing said: the studio could not do it
  bad_request,  // the request does not read as what it must be
  not_found,    // what it names is not there
  conflict,     // the studio's state does not allow it now
  refused,      // it reads, but what it asks for is refused
  too_large,    // it is larger than the studio takes
  internal,     // the studio itself failed (a disk, a job that broke off)
  busy,         // work of its kind is at its bound now: it may be asked again later
};

struct Error {
  std::string message;
  std::vector<std::string> causes;  // outermost first
  ErrorKind kind = ErrorKind::unspecified;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(ErrorKind k, std::string msg) : message(std::move(msg)), kind(k) {}
  Error(std::string msg, std::vector<std::string> cause_chain)
      : message(std::move(msg)), causes(std::move(cause_chain)) {}

  // The same error as `k`, when it did not say its kind itself: a use case
  // says what its steps' unmarked failures mean.
  Error or_kind(ErrorKind k) && {
    if (kind == ErrorKind::unspecified) kind = k;
    return std::move(*this);
  }

  // A new error whose message is `outer` and whose causes are this error's
  // message followed by its own causes; the kind stays.
  Error context(std::string outer) const;

  // The messages of the error and its causes, outermost first, joined by ": ".
  std::string one_line() const;

  // The message, then (when there are causes) a blank line, "Caused by:" and
  // one indented line per cause: four blanks for a single cause, the cause's
  // number right-aligned in five columns and ": " when there are several.
  std::string report() const;
};

// "Error: " followed by the report form and a line feed: what a program
// writes to standard error when it ends with an error.
std::string error_report_line(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(state_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  // On failure, wraps the error under `outer`; a success passes unchanged.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return Error(std::get<1>(state_).context(std::move(outer)));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(failed_); return error_; }
  Error&& error() && { assert(failed_); return std::move(error_); }

  Result context(std::string outer) && {
    if (ok()) return *this;
    return Error(error_.context(std::move(outer)));
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }
inline Error fail(std::string message) { return Error(std::move(message)); }
inline Error fail(ErrorKind kind, std::string message) { return Error(kind, std::move(message)); }

}  // namespace sorvani
