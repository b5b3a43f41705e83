#pragma once
// The studio's render state: whether a render runs, and the last progress
// event of the running one. One render at a time: `try_begin` is the only
// admission, a test and a set in one step; `end` clears the progress and
// then the flag, and is called however the render ends.
//
// Progress is stored by the render's own thread under a plain lock held
// only to copy one small object, so reports can never land out of order
// or after the render has ended.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json/value.h"

namespace sorvani::render {

class RenderState {
 public:
  // True when this call started a render; false when one runs already.
  bool try_begin() { return !rendering_.exchange(true); }
  bool rendering() const { return rendering_.load(); }

  void store_progress(json::Value event) {
    std::lock_guard lock(mutex_);
    if (rendering_.load()) progress_ = std::move(event);
  }
  std::optional<json::Value> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  void end() {
    {
      std::lock_guard lock(mutex_);
      progress_.reset();
    }
    rendering_.store(false);
  }

 private:
  std::atomic<bool> rendering_{false};
  mutable std::mutex mutex_;
  std::optional<json::Value> progress_;
};

}  // namespace sorvani::render
