#pragma once
// What the watcher tests share besides the common test support: a real WAV
// made by sox, and a log sink whose lines can be awaited.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/programs.h"

namespace sorvani::testing {

// A two-second stereo tone, written by sox.
inline std::filesystem::path make_wav(const std::filesystem::path& folder) {
  auto path = folder / "tone.wav";
  sox({"-n", "-r", "48000", "-c", "2", "-b", "16", path.string(), "synth", "2", "sine", "440"});
  return path;
}

// Log lines as "<level>: <message>", awaitable from the test's thread.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lines_mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      for (const auto& seen : lines_) {
        if (seen == line) return true;
      }
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::string line = std::string(spdlog::level::to_string_view(message.level).data()) + ": " +
                       std::string(message.payload.data(), message.payload.size());
    {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back(std::move(line));
    }
    arrived_.notify_all();
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

}  // namespace sorvani::testing
