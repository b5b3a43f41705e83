#include "daw/pad/audio_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "base/fs/fs.h"
#include "daw/audio/wav.h"

namespace sorvani::pad {

using audio::kWavOddSampleCount;
using audio::wav_float_header;
using audio::WavHeader;
using audio::WavReader;

namespace {

// Reads what the opened reader's data holds; a sample it cannot deliver
// (data that ends early, a read error) stays 0.0.
FloatAudio read_samples(WavReader& reader) {
  const WavHeader& header = reader.header();
  FloatAudio audio;
  audio.channels = header.channels;
  audio.sample_rate = header.sample_rate;
  audio.samples.assign(header.sample_count, 0.0f);
  double sample = 0;
  for (float& out : audio.samples) {
    if (!reader.next_scaled(sample)) break;
    out = static_cast<float>(sample);
  }
  return audio;
}

// Closes the descriptor when the decode is done.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<FloatAudio> read_wav_floats(const std::string& path) {
  auto reader = WavReader::open(path);
  if (!reader) {
    // The reader adds the path to some of its texts already.
    const std::string& reason = reader.error().message;
    if (reason.rfind(path + ": ", 0) == 0) return fail(reason);
    return fail(path + ": " + reason);
  }
  return read_samples(reader.value());
}

Result<FloatAudio> decode_wav_bytes(std::string_view bytes, double max_seconds) {
  // The studio's one WAV reader reads files; an anonymous in-memory file
  // lets it read the body with its own checks and texts.
  FdCloser memory{::memfd_create("sorvani-wav-body", MFD_CLOEXEC)};
  if (memory.fd < 0) return fail(ErrorKind::internal, fs::last_os_error_text());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(memory.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::internal, fs::last_os_error_text());
    }
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(memory.fd);
  auto reader = WavReader::open(path);
  if (!reader) {
    std::string reason = reader.error().message;
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    return fail(ErrorKind::bad_request, reason);
  }
  const WavHeader& header = reader.value().header();
  // A rate of 0 Hz makes any length "too long"; it is left to the rate
  // check, which names the real problem.
  if (header.sample_rate != 0 &&
      double(header.sample_count / header.channels) > max_seconds * double(header.sample_rate))
    return fail(ErrorKind::refused, std::string(kPrintTooLong));
  return read_samples(reader.value());
}

Result<std::string> encode_wav_in_memory(std::uint16_t channels, std::uint32_t sample_rate,
                                         const std::vector<float>& samples) {
  if (channels == 0) return fail("Ill-formed WAVE file: file contains zero channels");
  if (samples.size() % channels != 0) return fail(kWavOddSampleCount);
  const std::uint64_t data_bytes = std::uint64_t(samples.size()) * 4;
  if (data_bytes > 0xFFFFFFFFull - 128) return fail("the audio is too long for a WAV file");
  const std::vector<unsigned char> header =
      wav_float_header(sample_rate, channels, static_cast<std::uint32_t>(data_bytes));
  std::string out;
  out.reserve(header.size() + data_bytes);
  out.append(reinterpret_cast<const char*>(header.data()), header.size());
  for (float sample : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &sample, 4);
    const char le[4] = {char(bits & 0xFF), char((bits >> 8) & 0xFF), char((bits >> 16) & 0xFF),
                        char(bits >> 24)};
    out.append(le, 4);
  }
  return out;
}

Status write_new_float_wav(const std::string& path, std::uint16_t channels,
                           std::uint32_t sample_rate, const std::vector<float>& samples) {
  auto bytes = encode_wav_in_memory(channels, sample_rate, samples);
  if (!bytes) return fail(path + ": " + bytes.error().message);
  if (auto written = fs::write_new_file(path, bytes.value()); !written)
    return fail(path + ": " + written.error().message);
  return ok_status();
}

}  // namespace sorvani::pad
