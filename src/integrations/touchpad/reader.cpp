#include "integrations/touchpad/reader.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "integrations/touchpad/frames.h"
#include "integrations/touchpad/layout.h"

namespace sorvani::touchpad {

namespace {

constexpr const char* kDidNotStart = "the touchpad reader did not start";
// How long a reader waits on its input before it looks whether it is told
// to end.
constexpr std::chrono::milliseconds kCloseCheck{100};

using Sender = async::BroadcastSender<TouchFrame>;
using StartReport = std::promise<std::optional<std::string>>;

// The running reader. Its generation tells a reader's own registration
// from one made after it, so a reader that started late (its subscriber
// gave up waiting) never clears a newer reader's registration.
struct Registration {
  std::uint64_t generation = 0;
  TouchpadInfo info;
  Sender frames;
};

struct ReaderThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

struct TouchpadReader::Shared {
  std::shared_ptr<TouchpadProvider> provider;
  ReaderTiming timing;
  std::mutex lock;  // the registration lock
  std::optional<Registration> registration;
  std::uint64_t generations = 0;
  std::atomic<bool> closing{false};
  std::vector<ReaderThread> threads;  // under `lock`
};

namespace {

using Shared = TouchpadReader::Shared;

// The retirement check: true when this reader is to end, because no
// subscriber is left or because the registration is not its own.
bool retire_if_unheard(Shared& shared, std::uint64_t generation, const Sender& frames) {
  std::lock_guard hold(shared.lock);
  if (!shared.registration || shared.registration->generation != generation) return true;
  if (frames.receiver_count() > 0) return false;
  shared.registration.reset();
  return true;
}

// Clears the registration when it is still this reader's, however the
// reader ends: a reader that broke off must not leave subscribers joining
// a channel nobody sends on.
void forget_reader(Shared& shared, std::uint64_t generation) {
  std::lock_guard hold(shared.lock);
  if (shared.registration && shared.registration->generation == generation) {
    shared.registration.reset();
  }
}

void read_input(TouchpadProvider& provider, std::map<DeviceHandle, DeviceReadState>& devices,
                const RawInput& input, Sender& frames) {
  auto found = devices.find(input.device);
  if (found == devices.end()) {
    found = devices.emplace(input.device,
                            DeviceReadState{identify_touchpad(provider, input.device), {}, 0})
                .first;
  }
  DeviceReadState& state = found->second;
  const auto* layout = std::get_if<TouchpadLayout>(&state.identification);
  if (!layout) return;  // ignored for the reader's life
  for (const std::vector<std::uint8_t>& report : input.reports) {
    if (std::optional<TouchFrame> frame = apply_report(provider, *layout, state, report)) {
      frames.send(std::move(*frame));  // dropped when nobody listens
    }
  }
}

void run_reader(const std::shared_ptr<Shared>& shared, std::uint64_t generation, Sender& frames,
                StartReport& started) {
  Result<std::unique_ptr<TouchInput>> input = shared->provider->open_input();
  if (!input) {
    started.set_value(input.error().message);
    return;
  }
  started.set_value(std::nullopt);
  std::map<DeviceHandle, DeviceReadState> devices;
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_tick = Clock::now() + shared->timing.tick;
  while (!shared->closing.load()) {
    const Clock::time_point until = std::min(next_tick, Clock::now() + kCloseCheck);
    if (std::optional<RawInput> raw = (*input)->next(until)) {
      read_input(*shared->provider, devices, *raw, frames);
    }
    if (Clock::now() >= next_tick) {
      const bool retired = retire_if_unheard(*shared, generation, frames);
      if (shared->timing.after_tick) shared->timing.after_tick(retired);
      if (retired) return;
      next_tick = Clock::now() + shared->timing.tick;
    }
  }
}

void reader_main(std::shared_ptr<Shared> shared, std::uint64_t generation, Sender frames,
                 StartReport started, std::shared_ptr<std::atomic<bool>> done) {
  pthread_setname_np(pthread_self(), "touchpad");
  try {
    run_reader(shared, generation, frames, started);
  } catch (const std::exception& e) {
    log::get("touchpad")->warn("the touchpad reader broke off: {}", e.what());
  } catch (...) {
    log::get("touchpad")->warn("the touchpad reader broke off");
  }
  forget_reader(*shared, generation);
  done->store(true);
}

// Joins the threads of readers that have ended; under the registration lock.
void join_ended(std::vector<ReaderThread>& threads) {
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

TouchpadReader::TouchpadReader(std::shared_ptr<TouchpadProvider> provider, ReaderTiming timing)
    : provider_(std::move(provider)), shared_(std::make_shared<Shared>()) {
  shared_->provider = provider_;
  shared_->timing = timing;
}

TouchpadReader::~TouchpadReader() {
  shared_->closing.store(true);
  std::vector<ReaderThread> threads;
  {
    std::lock_guard hold(shared_->lock);
    threads = std::move(shared_->threads);
  }
  for (ReaderThread& t : threads) t.thread.join();
}

Result<TouchSubscription> TouchpadReader::subscribe() {
  std::lock_guard hold(shared_->lock);
  join_ended(shared_->threads);
  if (shared_->registration) {
    return TouchSubscription{shared_->registration->info,
                             shared_->registration->frames.subscribe()};
  }
  TouchpadInfo info = find_touchpad(*provider_);
  if (!info.available) return fail(info.reason);

  auto [frames, first] = async::make_broadcast<TouchFrame>(kFrameRoom);
  StartReport started;
  std::future<std::optional<std::string>> report = started.get_future();
  const std::uint64_t generation = ++shared_->generations;
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(reader_main, shared_, generation, frames, std::move(started), done);
    shared_->threads.push_back(ReaderThread{std::move(thread), done});
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  if (report.wait_for(shared_->timing.start_wait) != std::future_status::ready) {
    return fail(kDidNotStart);
  }
  std::optional<std::string> refused;
  try {
    refused = report.get();
  } catch (const std::future_error&) {
    return fail(kDidNotStart);  // the thread ended without a word
  }
  if (refused) return fail(*refused);
  shared_->registration = Registration{generation, info, std::move(frames)};
  return TouchSubscription{std::move(info), std::move(first)};
}

bool TouchpadReader::running() const {
  std::lock_guard hold(shared_->lock);
  return shared_->registration.has_value();
}

std::uint64_t TouchpadReader::starts() const {
  std::lock_guard hold(shared_->lock);
  return shared_->generations;
}

}  // namespace sorvani::touchpad
