#include "daw/audio/block_crew.h"

#include <system_error>

namespace sorvani::audio {

BlockCrew::BlockCrew(std::size_t workers) {
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      threads_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
      break;  // the crew works with the threads it got
    }
  }
}

BlockCrew::~BlockCrew() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BlockCrew::start(std::function<void(std::size_t)> job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    pending_ = threads_.size();
    ++generation_;
  }
  started_.notify_all();
}

bool BlockCrew::finish() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  return !failed_;
}

void BlockCrew::work(std::size_t worker) {
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(std::size_t)>* job = &job_;
    lock.unlock();
    bool ok = true;
    try {
      (*job)(worker);
    } catch (...) {
      ok = false;  // the reading thread learns of it from `finish`
    }
    lock.lock();
    failed_ = failed_ || !ok;
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace sorvani::audio
