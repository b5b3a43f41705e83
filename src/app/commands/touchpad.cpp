#include "app/commands/touchpad.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/text/text.h"
#include "integrations/touchpad/frames.h"
#include "integrations/touchpad/layout.h"
#include "integrations/touchpad/reader.h"
#include "records/touchpad.h"

namespace sorvani::app {
namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using FrameReceiver = async::BroadcastReceiver<TouchFrame>;

void print(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// A watch long enough to overflow the clock simply never ends by itself.
Clock::time_point watch_deadline(std::uint64_t seconds) {
  constexpr std::uint64_t kCentury = 100ull * 365 * 24 * 3600;
  if (seconds >= kCentury) return Clock::time_point::max();
  return Clock::now() + std::chrono::seconds(seconds);
}

// The next frame, lag notice or end; `empty` once the deadline has passed.
awaitable<async::Received<TouchFrame>> next_before(FrameReceiver& frames,
                                                   Clock::time_point deadline) {
  async::Received<TouchFrame> waiting = frames.try_recv();
  if (waiting.status != async::RecvStatus::empty || Clock::now() >= deadline) co_return waiting;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  auto received = frames.recv();
  auto waited = timer.async_wait(boost::asio::use_awaitable);
  std::variant<async::Received<TouchFrame>, std::monostate> first =
      co_await (std::move(received) || std::move(waited));
  if (first.index() == 1) co_return async::Received<TouchFrame>{};
  co_return std::get<0>(std::move(first));
}

awaitable<void> watch_frames(FrameReceiver& frames, std::uint64_t seconds, std::FILE* out) {
  print(out, "watching for " + std::to_string(seconds) + " s: put fingers on the touchpad\n");
  const Clock::time_point deadline = watch_deadline(seconds);
  std::uint64_t count = 0;
  for (;;) {
    async::Received<TouchFrame> next = co_await next_before(frames, deadline);
    if (next.status == async::RecvStatus::lagged) continue;  // lost frames are not counted
    if (next.status != async::RecvStatus::value) break;      // the deadline, or the end
    ++count;
    print(out, touchpad::watch_line(*next.value) + "\n");
  }
  print(out, text::counted(count, "frame") + "\n");
}

}  // namespace

awaitable<Status> run_touchpad_command(std::optional<std::uint64_t> watch,
                                       touchpad::TouchpadReader& reader, std::FILE* out) {
  std::string listing = touchpad::list_touchpads_text(reader.provider());
  if (!listing.empty() && !listing.ends_with('\n')) listing += '\n';
  print(out, listing);
  print(out, write_json_compact(touchpad::find_touchpad(reader.provider())) + "\n");
  if (!watch) co_return ok_status();

  auto subscribe = [&reader] { return reader.subscribe(); };
  Result<touchpad::TouchSubscription> subscription =
      co_await async::spawn_blocking(std::move(subscribe));
  if (!subscription) co_return Error(subscription.error().message);
  co_await watch_frames(subscription->frames, *watch, out);
  co_return ok_status();
}

}  // namespace sorvani::app
