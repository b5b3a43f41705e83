#pragma once
// Whole-file reads and writes for preparing and checking test files. They
// never fail loudly: an unreadable file reads as empty, and a write that
// cannot happen leaves nothing behind for the test's checks to find.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::testing {

std::string read_text(const std::filesystem::path& path);
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);
// Raw 32-bit floats in the machine's byte order, as sox writes with "-t f32".
std::vector<float> read_floats(const std::filesystem::path& path);

// Each write replaces the file and first makes any missing parent folders.
void write_text(const std::filesystem::path& path, std::string_view text);
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_floats(const std::filesystem::path& path, std::span<const float> samples);

// Returns once a file written now in the folder of `file` gets a later
// change time than `file` has: the file system's clock moves in ticks of a
// few milliseconds, so a write just after another may carry the same time.
// A test that writes `file` again and needs the write to show waits here
// first; it waits on the file system's own clock, never a fixed time.
void wait_for_a_later_change_time(const std::filesystem::path& file);

// Caps the size of every file this process writes while it lives, so that a
// write past `bytes` fails with "File too large (os error 27)": the one way a
// test running as root can make a save fail after it started, with the
// folder writable. SIGXFSZ is ignored meanwhile.
class FileSizeCap {
 public:
  explicit FileSizeCap(std::uint64_t bytes);
  ~FileSizeCap();
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  std::uint64_t saved_soft_ = 0;
  void (*saved_handler_)(int) = nullptr;
};

// Which side of a FIFO the code under test may get stuck on.
enum class FifoSide {
  reader,  // it opens the FIFO to read a file
  writer,  // it opens the FIFO to write a file (a cache, a document)
};

// A FIFO at `path` (made with its parent folders) where the code under test
// expects a file. Opening it without care waits for the other side
// forever; so that such a fault fails the test instead of hanging it, a
// watchdog opens the other end once `patience` has passed (the write end,
// which gives a stuck reader an end of file; or the read end, which lets a
// stuck writer go on and takes whatever it writes), and remembers that it
// had to. The FIFO is removed when the object ends.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path,
                std::chrono::milliseconds patience = std::chrono::seconds(5),
                FifoSide stuck = FifoSide::reader);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // True when a reader (or writer) was stuck on the FIFO and had to be let go.
  bool had_to_release() const { return released_.load(); }

 private:
  std::filesystem::path path_;
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread watchdog_;
};

}  // namespace sorvani::testing
