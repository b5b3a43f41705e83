#include "daw/import/wav_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/fs/fs.h"

namespace sorvani::import {
namespace {

constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kBextBytes = 346;
constexpr std::size_t kBextTimeReferenceAt = 338;
constexpr std::size_t kFmtReadBytes = 40;
constexpr std::uint32_t kFmtMinimumBytes = 16;
constexpr std::uint32_t kExtensibleMinimumBytes = 26;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// RF64: the `ds64` chunk holds the RIFF, data and sample sizes in 64 bits
// (and a table length); a 32-bit size of 0xFFFFFFFF means "see ds64".
constexpr std::size_t kDs64Bytes = 28;
constexpr std::uint32_t kRf64SizeInDs64 = 0xFFFFFFFF;

std::uint16_t u16_at(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t u64_at(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32_at(p)) |
         (static_cast<std::uint64_t>(u32_at(p + 4)) << 32);
}

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Exactly `size` bytes from `position`; the end of the file before them
  // is a failure like any other.
  Status read_at(std::uint64_t position, unsigned char* out, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, out + done, size - done,
                                static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fs::os_error(errno);
      }
      if (n == 0) return fail(std::string(kShortRead));
      done += static_cast<std::size_t>(n);
    }
    return ok_status();
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Format {
  std::uint16_t code = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

Format read_format(const unsigned char* body, std::uint32_t size) {
  Format format;
  format.code = u16_at(body);
  if (format.code == kFormatExtensible && size >= kExtensibleMinimumBytes) {
    format.code = u16_at(body + 24);  // first two bytes of the sub-format GUID
  }
  format.channels = u16_at(body + 2);
  format.sample_rate = u32_at(body + 4);
  format.bits = u16_at(body + 14);
  return format;
}

}  // namespace

Result<WavProbe> probe_wav_file(const std::filesystem::path& path) {
  // Only regular files are probed: a FIFO named like a stem would hold the
  // import until someone wrote to it, and a folder cannot be read.
  auto opened = fs::open_regular_file(path);
  if (!opened) return std::move(opened).error();
  File file(opened->release());
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fs::os_error(errno);
  const auto length = static_cast<std::uint64_t>(info.st_size);

  std::array<unsigned char, 12> riff{};
  if (Status read = file.read_at(0, riff.data(), riff.size()); !read) {
    return std::move(read).error();
  }
  // RF64 is RIFF with its sizes in a `ds64` chunk, read as the studio's
  // WAV reader reads it.
  const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0;
  if ((std::memcmp(riff.data(), "RIFF", 4) != 0 && !rf64) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return fail(std::string(kNotRiffWave));
  }

  WavProbe probe;
  Format format;
  std::optional<std::uint64_t> data_size;
  std::optional<std::uint64_t> ds64_data_size;
  std::uint64_t position = 12;
  while (position + kChunkHeaderBytes <= length) {
    std::array<unsigned char, kChunkHeaderBytes> header{};
    if (!file.read_at(position, header.data(), header.size())) break;
    const std::uint32_t size = u32_at(header.data() + 4);
    const std::uint64_t body = position + kChunkHeaderBytes;
    std::uint64_t step = size;  // the chunk's length, the data's from ds64 in RF64
    if (std::memcmp(header.data(), "bext", 4) == 0 && size >= kBextBytes) {
      std::array<unsigned char, kBextBytes> bext{};
      if (Status read = file.read_at(body, bext.data(), bext.size()); !read) {
        return std::move(read).error();
      }
      probe.time_reference = u64_at(bext.data() + kBextTimeReferenceAt);
    } else if (rf64 && std::memcmp(header.data(), "ds64", 4) == 0 && size >= kDs64Bytes) {
      std::array<unsigned char, kDs64Bytes> sizes{};
      if (Status read = file.read_at(body, sizes.data(), sizes.size()); !read) {
        return std::move(read).error();
      }
      ds64_data_size = u64_at(sizes.data() + 8);
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      const std::uint64_t declared = size == kRf64SizeInDs64 && ds64_data_size ? *ds64_data_size : size;
      // Only what the file really holds counts as audio.
      data_size = std::min<std::uint64_t>(declared, length - body);
      step = declared;
    } else if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      std::array<unsigned char, kFmtReadBytes> fmt{};
      const std::size_t wanted = std::min<std::size_t>(size, kFmtReadBytes);
      if (Status read = file.read_at(body, fmt.data(), wanted); !read) {
        return std::move(read).error();
      }
      if (size >= kFmtMinimumBytes) format = read_format(fmt.data(), size);
    }
    position = body + step + (step & 1u);
  }

  if (!data_size) return fail(std::string(kNoDataChunk));
  if (format.channels == 0 || format.bits == 0 || format.sample_rate == 0) {
    return fail(std::string(kNoUsableFmt));
  }
  const std::uint64_t bytes_per_sample = std::max<std::uint64_t>(format.bits / 8, 1);
  probe.frames = *data_size / (bytes_per_sample * format.channels);
  probe.sample_rate = format.sample_rate;
  probe.channels = format.channels;
  probe.bits = format.bits;
  probe.is_float = format.code == kFormatFloat;
  return probe;
}

}  // namespace sorvani::import
