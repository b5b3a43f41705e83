#pragma once
// The touchpad reader: one "touchpad" thread that drains the platform's
// touchpad input, decodes every report by its device's layout and sends
// each finished frame on one broadcast channel of 256 frames. It starts on
// the first subscription, every later subscriber joins it, and it retires
// by itself on the first tick (about a second) that finds no subscriber.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/async/broadcast.h"
#include "base/error/error.h"
#include "integrations/touchpad/provider.h"
#include "records/touchpad.h"

namespace sorvani::touchpad {

inline constexpr std::size_t kFrameRoom = 256;

// What a subscriber receives: the report found when the reader started and
// its own receiver of the frames.
struct TouchSubscription {
  TouchpadInfo info;
  async::BroadcastReceiver<TouchFrame> frames;
};

struct ReaderTiming {
  std::chrono::milliseconds tick{1000};        // how often a reader looks for subscribers
  std::chrono::milliseconds start_wait{5000};  // how long a subscription waits for it to start
  // Told after each look, on the reader's thread, whether the reader
  // retired (tests wait on it instead of on a clock).
  std::function<void(bool retired)> after_tick = {};
};

class TouchpadReader {
 public:
  explicit TouchpadReader(std::shared_ptr<TouchpadProvider> provider, ReaderTiming timing = {});
  // Tells a running reader to end and waits for its thread.
  ~TouchpadReader();
  TouchpadReader(const TouchpadReader&) = delete;
  TouchpadReader& operator=(const TouchpadReader&) = delete;

  // Joins the running reader, or finds the touchpad and starts one. Blocks
  // (up to the start wait); the error is a plain text: the report's reason,
  // or why the reader did not start.
  Result<TouchSubscription> subscribe();

  // Whether a reader is registered now.
  bool running() const;
  // How many readers have started since this one was made.
  std::uint64_t starts() const;

  TouchpadProvider& provider() { return *provider_; }

  struct Shared;

 private:
  std::shared_ptr<TouchpadProvider> provider_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace sorvani::touchpad
