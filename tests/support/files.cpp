/*
 * Reads and writes whole test files, and sets up file system conditions that tests need. The write
 * functions share one raw writer. FileSizeCap changes settings of the whole process and puts them
 * back in its destructor, so nested caps must end in reverse order. Fifo runs a watchdog thread
 * from its constructor to its destructor; the thread learns of the end through a flag under the
 * mutex and reports a release through an atomic.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <system_error>

namespace sorvani::testing {
namespace {

void write_raw(const std::filesystem::path& path, const char* data, std::size_t size) {
  // A folder that cannot be made shows up as a failed open below, after which the write does
  // nothing.
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  const std::string bytes = read_text(path);
  // Bytes that do not fill a whole float are left out: 10 bytes give 2 samples, copied from the
  // first 8.
  std::vector<float> samples(bytes.size() / sizeof(float));
  bytes.copy(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
  return samples;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  write_raw(path, text.data(), text.size());
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  write_raw(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void write_floats(const std::filesystem::path& path, std::span<const float> samples) {
  write_raw(path, reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
}

FileSizeCap::FileSizeCap(std::uint64_t bytes) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  saved_soft_ = limit.rlim_cur;
  // By default SIGXFSZ ends the process; with it ignored, the write past the cap returns an error
  // instead.
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so the destructor can raise it again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeCap::~FileSizeCap() {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_soft_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Put back after the limit, so the signal stays ignored for as long as the cap holds.
  std::signal(SIGXFSZ, saved_handler_);
}

Fifo::Fifo(std::filesystem::path path, std::chrono::milliseconds patience, FifoSide stuck)
    : path_(std::move(path)) {
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  // mkfifo refuses a path that already exists, so a leftover is removed first.
  std::filesystem::remove(path_, ignored);
  if (::mkfifo(path_.c_str(), 0644) != 0) throw std::system_error(errno, std::generic_category());
  // Started last: a throw above leaves no running thread behind.
  watchdog_ = std::thread([this, patience, stuck] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, patience, [this] { return ending_; })) return;
    // True when the destructor has asked for the end, false when 20 ms passed and the other side
    // should be tried again.
    const auto tick = [&] {
      return wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ending_; });
    };
    if (stuck == FifoSide::writer) {
      // The read end stays open until the end, so a writer let go never
      // meets a FIFO without a reader; what it writes is taken and shows
      // that it was stuck.
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char sink[4096];
      while (!tick()) {
        while (fd >= 0 && ::read(fd, sink, sizeof sink) > 0) released_ = true;
      }
      if (fd >= 0) ::close(fd);
      return;
    }
    // From now on a reader that has the FIFO open is stuck: opening the
    // write end (possible only while a reader has it open) and closing it
    // again gives that reader an end of file.
    while (!tick()) {
      // Without a reader this nonblocking open fails at once, so success in itself shows that a
      // reader was there.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released_ = true;
        ::close(fd);
      }
    }
  });
}

Fifo::~Fifo() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  // Joined before the FIFO is removed and the members the thread uses are destroyed.
  watchdog_.join();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

namespace {

std::int64_t change_time_ns(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

}  // namespace

void wait_for_a_later_change_time(const std::filesystem::path& file) {
  const std::int64_t then = change_time_ns(file);
  const std::filesystem::path probe = file.parent_path() / ".change-time-probe";
  // The probe lies in the same folder so that the same file system stamps both files. It is
  // rewritten until its time is strictly later.
  do {
    write_text(probe, "probe");
  } while (change_time_ns(probe) <= then);
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
}

}  // namespace sorvani::testing
