#include "daw/audio/block_crew.h"

#include <exception>
#include <system_error>

namespace sorvani::audio {

BlockCrew::BlockCrew(std::size_t workers) {
  threads_.reserve(workers);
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
    failure_.reset();
    ++generation_;
  }
  started_.notify_all();
}

Status BlockCrew::finish() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  if (failure_) return fail(*failure_);
  return ok_status();
}

Status BlockCrew::run(std::function<void(std::size_t)> job) {
  start(std::move(job));
  return finish();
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
    std::optional<std::string> failed;
    try {
      (*job)(worker);
    } catch (const std::exception& e) {
      failed = e.what();  // the reading thread learns of it from `finish`
    } catch (...) {
      failed = "unknown exception";
    }
    lock.lock();
    if (failed && !failure_) failure_ = std::move(failed);
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace sorvani::audio
