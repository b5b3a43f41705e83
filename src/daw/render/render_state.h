#pragma once
// The studio's render state: whether a render runs, the project it renders,
// and the last progress event of the running one. One render at a time:
// `try_begin` is the only admission, a test and a set in one step; `end`
// clears the progress and the project and then the flag, and is called
// however the render ends.
//
// Progress is stored by the render's own thread under a plain lock held
// only to copy one small object, so reports can never land out of order
// or after the render has ended. The flag changes under the same lock, so
// a status read never pairs a running render with no project or another
// render's project.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json/value.h"

namespace sorvani::render {

// One read of the render state: the project a running render belongs to
// is empty when none runs, or when the slot is held by something other
// than a render (a sweep of the project's leftovers).
struct RenderStatus {
  bool rendering = false;
  std::string project;
  std::optional<json::Value> progress;
};

class RenderState {
 public:
  // True when this call started a render of `project`; false when one
  // runs already.
  bool try_begin(std::string project = {}) {
    std::lock_guard lock(mutex_);
    if (rendering_.exchange(true)) return false;
    project_ = std::move(project);
    return true;
  }
  bool rendering() const { return rendering_.load(); }

  void store_progress(json::Value event) {
    std::lock_guard lock(mutex_);
    if (rendering_.load()) progress_ = std::move(event);
  }
  std::optional<json::Value> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  RenderStatus status() const {
    std::lock_guard lock(mutex_);
    return RenderStatus{rendering_.load(), project_, progress_};
  }

  void end() {
    std::lock_guard lock(mutex_);
    progress_.reset();
    project_.clear();
    rendering_.store(false);
  }

 private:
  std::atomic<bool> rendering_{false};
  mutable std::mutex mutex_;
  std::string project_;
  std::optional<json::Value> progress_;
};

}  // namespace sorvani::render
