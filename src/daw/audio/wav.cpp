#include "daw/audio/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fs/fs.h"

namespace sorvani::audio {
namespace {

constexpr std::size_t kReadBufferBytes = 64 * 1024;
constexpr std::size_t kWriteBufferBytes = 8192;
// The writer's header: RIFF, an 18-byte `fmt ` of IEEE floats ending in
// its extension size (0), a `fact` chunk with the frame count, then `data`.
// Readers differ on the extensible layout (sox warns of a "missing
// extended part" for any extensible float file); this one every reader
// takes without a word, and the format's own rules ask for the `fact`.
constexpr std::uint32_t kWriterHeaderBytes = 58;
constexpr std::uint32_t kWriterFmtBytes = 18;
constexpr std::uint32_t kRiffSizeAt = 4;
constexpr std::uint32_t kFactFramesAt = 46;
constexpr std::uint32_t kDataSizeAt = 54;
// The most data bytes the header's 32-bit sizes can hold.
constexpr std::uint64_t kDataLimitBytes = std::numeric_limits<std::uint32_t>::max() - (kWriterHeaderBytes - 8);

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Sub-format identifiers of the extensible format: the format code, then
// the fixed tail 00 00 10 00 80 00 00 AA 00 38 9B 71.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Error ill_formed(const char* defect) { return Error(std::string("Ill-formed WAVE file: ") + defect); }

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads exactly `size` bytes; returns how many were read, or -errno.
long read_fully(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

Status read_exact(int fd, unsigned char* out, std::size_t size) {
  long got = read_fully(fd, out, size);
  if (got < 0) return fs::os_error(static_cast<int>(-got));
  if (static_cast<std::size_t>(got) < size) return Error(kWavTruncated);
  return {};
}

Status write_all(int fd, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fs::os_error(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

struct FmtChunk {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
};

// Checks the fields every format shares, then the format's own layout.
// `body` holds the whole chunk of `size` bytes.
Result<WavSampleFormat> parse_fmt(const std::vector<unsigned char>& body, WavHeader& header) {
  const std::size_t size = body.size();
  const unsigned char* p = body.data();
  FmtChunk fmt{le16(p), le16(p + 2), le32(p + 4), le32(p + 8), le16(p + 12), le16(p + 14)};
  if (fmt.channels == 0) return ill_formed("file contains zero channels");
  const std::uint32_t container_bits = 8u * (fmt.block_align / fmt.channels);
  if (fmt.bits_per_sample > container_bits) return ill_formed("sample bits exceeds size of sample");
  if (fmt.byte_rate != static_cast<std::uint64_t>(fmt.block_align) * fmt.sample_rate)
    return ill_formed("inconsistent fmt chunk");
  if (fmt.bits_per_sample % 8 != 0) return ill_formed("bits per sample is not a multiple of 8");
  if (fmt.bits_per_sample == 0) return ill_formed("bits per sample is 0");
  // Samples are packed: the container is exactly the sample's bytes.
  if (container_bits != fmt.bits_per_sample ||
      static_cast<std::uint32_t>(fmt.block_align) != fmt.channels * (fmt.bits_per_sample / 8u))
    return ill_formed("inconsistent fmt chunk");

  // A rate past every one the studio runs at is no file's; 0 Hz is left
  // to the reader's callers, which name it against the rate they need (a
  // print's against its session's).
  if (fmt.sample_rate > kHighestFileSampleRate) return *file_sample_rate_problem(fmt.sample_rate);
  header.sample_rate = fmt.sample_rate;
  header.channels = fmt.channels;
  header.bits_per_sample = fmt.bits_per_sample;

  WavSampleFormat format = WavSampleFormat::integer;
  switch (fmt.format_tag) {
    case kFormatPcm: {
      if (size != 16 && size != 18 && size != 40) return ill_formed("unexpected fmt chunk size");
      // The extended header is only defined for 8 and 16 bits, but 24-bit
      // files written that way are common and read fine.
      if (size > 16 && fmt.bits_per_sample != 8 && fmt.bits_per_sample != 16 &&
          fmt.bits_per_sample != 24)
        return ill_formed("bits per sample is not 8 or 16");
      format = WavSampleFormat::integer;
      break;
    }
    case kFormatFloat: {
      if (size != 16 && size != 18) return ill_formed("unexpected fmt chunk size");
      if (size == 18 && le16(p + 16) != 0) return ill_formed("unexpected WAVEFORMATEX size");
      format = WavSampleFormat::float32;
      break;
    }
    case kFormatExtensible: {
      if (size < 40) return ill_formed("unexpected fmt chunk size");
      if (le16(p + 16) != 22) return ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
      const std::uint16_t valid_bits = le16(p + 18);
      if (valid_bits > fmt.bits_per_sample) return ill_formed("sample bits exceeds size of sample");
      const unsigned char* guid = p + 24;
      if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0) return Error(kWavUnsupported);
      const std::uint16_t sub_format = le16(guid);
      if (sub_format == kFormatPcm) {
        format = WavSampleFormat::integer;
      } else if (sub_format == kFormatFloat) {
        format = WavSampleFormat::float32;
      } else {
        return Error(kWavUnsupported);
      }
      break;
    }
    default:
      return Error(kWavUnsupported);
  }
  if (format == WavSampleFormat::float32 && fmt.bits_per_sample != 32)
    return ill_formed("bits per sample is not 32");
  if (format == WavSampleFormat::integer && fmt.bits_per_sample > 32)
    return Error("The sample has more bits than the destination type.");
  header.format = format;
  return format;
}

// An RF64 file's `ds64` chunk: the RIFF size, the data size and the sample
// count, 64 bits each, then the table length; a size field of 0xFFFFFFFF
// means "see ds64".
constexpr std::uint32_t kDs64Bytes = 28;
constexpr std::uint32_t kRf64SizeInDs64 = 0xFFFFFFFF;
constexpr std::string_view kWavTooManySamples = "the file holds more than 4294967295 samples";

std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Walks the chunks up to `data`, leaving the file positioned at its first
// sample.
Result<WavHeader> parse_header(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fs::os_error(errno);
  const std::uint64_t file_size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

  unsigned char riff[12];
  long got = read_fully(fd, riff, 4);
  if (got < 0) return fs::os_error(static_cast<int>(-got));
  // RF64, the WAV of more than 4 GiB, is RIFF with its sizes in a `ds64`
  // chunk; every other reader of the studio takes it too.
  const bool rf64 = got == 4 && std::memcmp(riff, "RF64", 4) == 0;
  if (got < 4 || (std::memcmp(riff, "RIFF", 4) != 0 && !rf64)) return ill_formed("no RIFF tag found");
  if (auto s = read_exact(fd, riff + 4, 8); !s) return std::move(s).error();
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");

  WavHeader header;
  bool have_fmt = false;
  std::optional<std::uint64_t> ds64_data_bytes;
  std::uint64_t position = 12;
  for (;;) {
    unsigned char chunk[8];
    got = read_fully(fd, chunk, 8);
    if (got < 0) return fs::os_error(static_cast<int>(-got));
    if (got < 8) return have_fmt ? Error(kWavTruncated) : ill_formed("missing fmt chunk");
    position += 8;
    const std::uint32_t length = le32(chunk + 4);
    const std::uint64_t padded = static_cast<std::uint64_t>(length) + (length & 1u);

    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16) return ill_formed("invalid fmt chunk size");
      // A format chunk larger than the rest of the file is a lie: refuse it
      // before allocating for it.
      if (length > file_size - std::min(file_size, position)) return Error(kWavTruncated);
      std::vector<unsigned char> body(length);
      if (auto s = read_exact(fd, body.data(), length); !s) return std::move(s).error();
      auto format = parse_fmt(body, header);
      if (!format) return std::move(format).error();
      have_fmt = true;
      position += length;
      if (length & 1u) {
        if (::lseek(fd, 1, SEEK_CUR) < 0) return fs::os_error(errno);
        position += 1;
      }
      continue;
    }
    if (rf64 && std::memcmp(chunk, "ds64", 4) == 0 && length >= kDs64Bytes) {
      unsigned char sizes[kDs64Bytes];
      if (auto s = read_exact(fd, sizes, kDs64Bytes); !s) return std::move(s).error();
      ds64_data_bytes = le64(sizes + 8);
      if (::lseek(fd, static_cast<off_t>(padded - kDs64Bytes), SEEK_CUR) < 0) return fs::os_error(errno);
      position += padded;
      continue;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return ill_formed("missing fmt chunk");
      const std::uint32_t bytes_per_sample = header.bits_per_sample / 8u;
      const std::uint64_t declared =
          length == kRf64SizeInDs64 && ds64_data_bytes ? *ds64_data_bytes : std::uint64_t{length};
      if (declared % bytes_per_sample != 0)
        return ill_formed("data chunk length is not a multiple of sample size");
      const std::uint64_t present = file_size - std::min(file_size, position);
      const std::uint64_t usable = std::min<std::uint64_t>(declared, present);
      if (usable / bytes_per_sample > UINT32_MAX) return Error(std::string(kWavTooManySamples));
      header.sample_count = static_cast<std::uint32_t>(usable / bytes_per_sample);
      header.data_offset = position;
      return header;
    }
    // Any other chunk is skipped, with its pad byte.
    if (::lseek(fd, static_cast<off_t>(padded), SEEK_CUR) < 0) return fs::os_error(errno);
    position += padded;
  }
}

// A FIFO or a device under a WAV file's name is refused rather than waited on.
Result<int> open_for_reading(const std::string& path) {
  auto file = fs::open_regular_file(path);
  if (!file) return std::move(file).error();
  return file.value().release();
}

// One stored integer sample, centred on zero (8-bit data is unsigned on disk).
std::int32_t integer_sample(const unsigned char* p, std::uint32_t bytes) {
  switch (bytes) {
    case 1: return static_cast<std::int32_t>(p[0]) - 128;
    case 2: return static_cast<std::int16_t>(le16(p));
    case 3: {
      const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16);
      return static_cast<std::int32_t>(u << 8) >> 8;
    }
    default: return static_cast<std::int32_t>(le32(p));
  }
}

float float_sample(const unsigned char* p) {
  const std::uint32_t bits = le32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// De-interleaves `frames` whole frames from `data` into the channel buffers.
template <class T>
void spread_frames(const unsigned char* data, std::size_t frames, const WavHeader& h, double scale,
                   std::span<T* const> out, std::size_t at) {
  const std::uint32_t bytes = h.bits_per_sample / 8u;
  const std::size_t channels = h.channels;
  // The common layouts get loops of their own, so the per-sample switch of
  // the general one does not run for every sample; stereo, the usual case,
  // keeps both channels' pointers in registers and vectorises.
  if (channels == 2 && (h.format == WavSampleFormat::float32 || bytes == 2 || bytes == 3)) {
    T* const left = out[0] + at;
    T* const right = out[1] + at;
    if (h.format == WavSampleFormat::float32) {
      for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<T>(float_sample(data + 8 * i));
        right[i] = static_cast<T>(float_sample(data + 8 * i + 4));
      }
    } else if (bytes == 3) {
      for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<T>(static_cast<double>(integer_sample(data + 6 * i, 3)) * scale);
        right[i] = static_cast<T>(static_cast<double>(integer_sample(data + 6 * i + 3, 3)) * scale);
      }
    } else {
      for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<T>(static_cast<double>(static_cast<std::int16_t>(le16(data + 4 * i))) * scale);
        right[i] = static_cast<T>(static_cast<double>(static_cast<std::int16_t>(le16(data + 4 * i + 2))) * scale);
      }
    }
    return;
  }
  if (h.format == WavSampleFormat::float32) {
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < channels; ++c, data += 4) out[c][at + i] = static_cast<T>(float_sample(data));
    return;
  }
  if (bytes == 2) {
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < channels; ++c, data += 2)
        out[c][at + i] = static_cast<T>(static_cast<double>(static_cast<std::int16_t>(le16(data))) * scale);
    return;
  }
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c, data += bytes)
      out[c][at + i] = static_cast<T>(static_cast<double>(integer_sample(data, bytes)) * scale);
}

}  // namespace

// ---- reader ---------------------------------------------------------------

Result<WavReader> WavReader::open(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::move(fd).error();
  WavReader reader;
  reader.fd_ = *fd;
  auto header = parse_header(reader.fd_);
  if (!header) return std::move(header).error();
  reader.header_ = *header;
  reader.bytes_per_sample_ = header->bits_per_sample / 8u;
  reader.int_scale_ = 1.0 / static_cast<double>(1ull << (header->bits_per_sample - 1));
  reader.buffer_.resize(kReadBufferBytes);
  return reader;
}

WavReader::WavReader(WavReader&& other) noexcept { *this = std::move(other); }

WavReader& WavReader::operator=(WavReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    read_error_ = other.read_error_;
    header_ = other.header_;
    samples_read_ = other.samples_read_;
    bytes_per_sample_ = other.bytes_per_sample_;
    int_scale_ = other.int_scale_;
    buffer_ = std::move(other.buffer_);
    begin_ = other.begin_;
    end_ = other.end_;
  }
  return *this;
}

WavReader::~WavReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool WavReader::fill(std::size_t needed) {
  if (end_ - begin_ >= needed) return true;
  if (buffer_.size() < needed) buffer_.resize(needed);
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  while (end_ < needed) {
    ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_error_ = errno;
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

const unsigned char* WavReader::take(std::size_t bytes) {
  if (samples_read_ >= header_.sample_count || fd_ < 0) return nullptr;
  if (end_ - begin_ < bytes && !fill(bytes)) return nullptr;
  const unsigned char* p = buffer_.data() + begin_;
  begin_ += bytes;
  ++samples_read_;
  return p;
}

bool WavReader::next_int(std::int32_t& sample) {
  if (header_.format != WavSampleFormat::integer) return false;
  const unsigned char* p = take(bytes_per_sample_);
  if (p == nullptr) return false;
  sample = integer_sample(p, bytes_per_sample_);
  return true;
}

bool WavReader::next_float(float& sample) {
  if (header_.format != WavSampleFormat::float32) return false;
  const unsigned char* p = take(4);
  if (p == nullptr) return false;
  sample = float_sample(p);
  return true;
}

bool WavReader::next_scaled(double& sample) {
  if (header_.format == WavSampleFormat::float32) {
    float value;
    if (!next_float(value)) return false;
    sample = value;
    return true;
  }
  std::int32_t value;
  if (!next_int(value)) return false;
  sample = static_cast<double>(value) * int_scale_;
  return true;
}


template <class T>
Result<std::size_t> WavReader::read_planar(std::span<T* const> out, std::size_t frames) {
  if (fd_ < 0) return std::size_t{0};
  const std::size_t channels = header_.channels;
  const std::size_t frame_bytes = static_cast<std::size_t>(bytes_per_sample_) * channels;
  const std::size_t whole = (header_.sample_count - samples_read_) / channels;
  const std::size_t wanted = std::min(frames, whole);
  std::size_t done = 0;
  while (done < wanted) {
    if (end_ - begin_ < frame_bytes && !fill(frame_bytes)) {
      if (read_error_ != 0) return fs::os_error(std::exchange(read_error_, 0));
      break;  // the data ends early: the stream ends here
    }
    const std::size_t n = std::min((end_ - begin_) / frame_bytes, wanted - done);
    spread_frames<T>(buffer_.data() + begin_, n, header_, int_scale_, out, done);
    begin_ += n * frame_bytes;
    samples_read_ += static_cast<std::uint32_t>(n * channels);
    done += n;
  }
  return done;
}

Result<std::size_t> WavReader::read(std::span<float* const> out, std::size_t frames) {
  return read_planar<float>(out, frames);
}

Result<std::size_t> WavReader::read(std::span<double* const> out, std::size_t frames) {
  return read_planar<double>(out, frames);
}

Status WavReader::seek(std::uint64_t frame) {
  if (fd_ < 0) return fs::os_error(EBADF);
  const std::uint64_t last = header_.sample_count / header_.channels;
  const std::uint64_t to = std::min(frame, last);
  const std::uint64_t offset = header_.data_offset + to * header_.channels * bytes_per_sample_;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fs::os_error(errno);
  begin_ = end_ = 0;
  samples_read_ = static_cast<std::uint32_t>(to * header_.channels);
  return {};
}

Result<WavHeader> read_wav_header(const std::string& path) {
  auto reader = WavReader::open(path);
  if (!reader) return std::move(reader).error();
  return reader->header();
}

Result<std::unique_ptr<audio::BlockReader>> open_wav_stream(const std::string& path) {
  auto reader = WavReader::open(path);
  if (!reader) return std::move(reader).error();
  std::unique_ptr<audio::BlockReader> stream = std::make_unique<WavReader>(std::move(*reader));
  return stream;
}

// ---- writer ---------------------------------------------------------------

std::vector<unsigned char> wav_float_header(std::uint32_t sample_rate, std::uint16_t channels,
                                            std::uint32_t data_bytes) {
  std::vector<unsigned char> h(kWriterHeaderBytes, 0);
  const std::uint16_t block_align = static_cast<std::uint16_t>(4u * channels);
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + kRiffSizeAt, kWriterHeaderBytes - 8 + data_bytes);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put32(h.data() + 16, kWriterFmtBytes);
  put16(h.data() + 20, kFormatFloat);
  put16(h.data() + 22, channels);
  put32(h.data() + 24, sample_rate);
  put32(h.data() + 28, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample_rate) * block_align));
  put16(h.data() + 32, block_align);
  put16(h.data() + 34, 32);
  put16(h.data() + 36, 0);  // the extension's size: none follows
  std::memcpy(h.data() + 38, "fact", 4);
  put32(h.data() + 42, 4);
  put32(h.data() + kFactFramesAt, block_align == 0 ? 0 : data_bytes / block_align);
  std::memcpy(h.data() + 50, "data", 4);
  put32(h.data() + kDataSizeAt, data_bytes);
  return h;
}

Result<WavWriter> WavWriter::create(const std::string& path, std::uint32_t sample_rate,
                                    std::uint16_t channels) {
  return create_with(path, sample_rate, channels, O_CREAT | O_TRUNC);
}

Result<WavWriter> WavWriter::create_new(const std::string& path, std::uint32_t sample_rate,
                                        std::uint16_t channels) {
  return create_with(path, sample_rate, channels, O_CREAT | O_EXCL);
}

Result<WavWriter> WavWriter::create_with(const std::string& path, std::uint32_t sample_rate,
                                         std::uint16_t channels, int open_flags) {
  if (channels == 0) return Error(path + ": " + "Ill-formed WAVE file: file contains zero channels");
  Result<fs::Descriptor> file = fs::open_file(path, O_WRONLY | open_flags, 0644);
  if (!file) return fs::save_failure({}, path, std::move(file).error(), fs::FileUse::write);
  const int fd = file->release();
  WavWriter writer;
  writer.path_ = path;
  writer.fd_ = fd;
  writer.channels_ = channels;
  // The sizes stay 0 until the writer is finished.
  writer.buffer_ = wav_float_header(sample_rate, channels, 0);
  put32(writer.buffer_.data() + kRiffSizeAt, 0);
  writer.buffer_.reserve(kWriteBufferBytes);
  if (auto s = writer.flush(); !s) return std::move(s).error();
  return writer;
}

WavWriter::WavWriter(WavWriter&& other) noexcept { *this = std::move(other); }

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    close_quietly();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    channels_ = other.channels_;
    samples_written_ = other.samples_written_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

WavWriter::~WavWriter() { close_quietly(); }

void WavWriter::close_quietly() {
  if (fd_ < 0) return;
  (void)finish(false);
}

Status WavWriter::told(Status status) const {
  if (status) return status;
  return fs::save_failure({}, path_, std::move(status).error(), fs::FileUse::write);
}

Status WavWriter::flush() {
  if (buffer_.empty()) return {};
  Status s = write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return told(std::move(s));
}

Status WavWriter::write_sample(float sample) {
  if (fd_ < 0) return told(fs::os_error(EBADF));
  // The header's sizes are 32-bit: refuse data that would not fit them.
  if ((samples_written_ + 1) * 4 > kDataLimitBytes)
    return ill_formed("invalid data chunk length");
  if (buffer_.size() + 4 > kWriteBufferBytes) {
    if (auto s = flush(); !s) return s;
  }
  std::uint32_t bits;
  std::memcpy(&bits, &sample, sizeof bits);
  unsigned char bytes[4];
  put32(bytes, bits);
  buffer_.insert(buffer_.end(), bytes, bytes + 4);
  ++samples_written_;
  return {};
}

Status WavWriter::write_interleaved(std::span<const float> samples) {
  // As write_stereo_block: whole runs go into the buffer, and only near the
  // 4 GiB limit does each sample go alone, so the one that no longer fits
  // is found. Sample by sample, filling the buffer cost three times what
  // the system's writes of it did.
  if (fd_ < 0 || (samples_written_ + samples.size()) * 4 > kDataLimitBytes) {
    for (float s : samples) {
      if (auto status = write_sample(s); !status) return status;
    }
    return {};
  }
  for (std::size_t i = 0; i < samples.size();) {
    Result<std::span<unsigned char>> run = next_run(samples.size() - i, 1);
    if (!run) return std::move(run).error();
    for (std::size_t at = 0; at < run->size(); at += 4, ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &samples[i], 4);
      put32(run->data() + at, bits);
    }
  }
  return {};
}

Status WavWriter::write_stereo_block(std::span<const float> left, std::span<const float> right) {
  const std::size_t frames = std::min(left.size(), right.size());
  // Near the 4 GiB limit the sample-by-sample path finds the exact sample
  // that no longer fits; everywhere else whole runs go into the buffer.
  if (fd_ < 0 || (samples_written_ + 2 * frames) * 4 > kDataLimitBytes) {
    for (std::size_t i = 0; i < frames; ++i) {
      if (auto s = write_sample(left[i]); !s) return s;
      if (auto s = write_sample(right[i]); !s) return s;
    }
    return {};
  }
  for (std::size_t i = 0; i < frames;) {
    Result<std::span<unsigned char>> run = next_run(frames - i, 2);
    if (!run) return std::move(run).error();
    for (std::size_t at = 0; at < run->size(); at += 8, ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &left[i], 4);
      put32(run->data() + at, bits);
      std::memcpy(&bits, &right[i], 4);
      put32(run->data() + at + 4, bits);
    }
  }
  return {};
}

Result<std::span<unsigned char>> WavWriter::next_run(std::size_t items, std::size_t width) {
  const std::size_t item_bytes = 4 * width;
  if (buffer_.size() + item_bytes > kWriteBufferBytes) {
    if (auto s = flush(); !s) return std::move(s).error();
  }
  const std::size_t run = std::min((kWriteBufferBytes - buffer_.size()) / item_bytes, items);
  const std::size_t at = buffer_.size();
  buffer_.resize(at + run * item_bytes);
  samples_written_ += width * run;
  return std::span<unsigned char>(buffer_.data() + at, run * item_bytes);
}

Status WavWriter::finish(bool check_frames) {
  Status result = flush();
  std::uint64_t data_bytes = samples_written_ * 4;
  if (!result) {
    // Some buffered samples never reached the file: size the header by what
    // did, so the file stays well-formed.
    struct stat info {};
    std::uint64_t on_disk = kWriterHeaderBytes;
    if (::fstat(fd_, &info) == 0 && info.st_size > static_cast<off_t>(kWriterHeaderBytes))
      on_disk = static_cast<std::uint64_t>(info.st_size);
    data_bytes = std::min(data_bytes, (on_disk - kWriterHeaderBytes) / 4 * 4);
  }
  const std::pair<std::uint32_t, std::uint64_t> sizes[] = {
      {kRiffSizeAt, kWriterHeaderBytes - 8 + data_bytes},
      {kFactFramesAt, data_bytes / (4u * channels_)},
      {kDataSizeAt, data_bytes},
  };
  for (const auto& [at, value] : sizes) {
    unsigned char bytes[4];
    put32(bytes, static_cast<std::uint32_t>(value));
    if (::pwrite(fd_, bytes, 4, at) != 4 && result) result = fs::os_error(errno);
  }
  if (::close(fd_) != 0 && result) result = fs::os_error(errno);
  fd_ = -1;
  if (result && check_frames && samples_written_ % channels_ != 0) return Error(kWavOddSampleCount);
  return told(std::move(result));
}

Status WavWriter::finalize() {
  if (fd_ < 0) return told(fs::os_error(EBADF));
  return finish(true);
}

Status write_wav_file(const std::string& path, std::uint32_t sample_rate,
                      std::span<const float> samples) {
  // Through a file of its own beside the target: a link or a FIFO left
  // under the name is replaced, never written through or waited on, and a
  // reader never meets half a file.
  auto write = [&](const fs::Path& temporary) -> Status {
    auto writer = WavWriter::create_new(temporary.string(), sample_rate, 2);
    if (!writer) return std::move(writer).error();
    const std::size_t pairs = samples.size() / 2;
    if (auto s = writer->write_interleaved(samples.first(pairs * 2)); !s) return s;
    if (samples.size() % 2 == 1) {
      const float last = samples.back();
      if (auto s = writer->write_sample(last); !s) return s;
      if (auto s = writer->write_sample(last); !s) return s;
    }
    return writer->finalize();
  };
  std::string temporary_name;
  Status written = fs::replace_file_with(path, [&](const fs::Path& temporary) {
    temporary_name = temporary.string();
    return write(temporary);
  });
  if (written) return written;
  // The failure is told for the file asked for, not the temporary one.
  Error failed = std::move(written).error();
  if (!temporary_name.empty() && failed.message.starts_with(temporary_name)) {
    failed.message.replace(0, temporary_name.size(), path);
  }
  return fs::save_failure({}, path, std::move(failed), fs::FileUse::write);
}

}  // namespace sorvani::audio
