#include "daw/pad/audio_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/fs/fs.h"
#include "daw/audio/block_reader.h"
#include "daw/audio/wav.h"

namespace sorvani::pad {

using audio::kWavOddSampleCount;
using audio::open_wav_stream;
using audio::wav_float_header;

namespace {

// Reads what the opened reader's data holds, interleaved; a frame it cannot
// deliver (data that ends early, a block that does not read) stays 0.0.
// A trailing part-frame counts as that many 0.0 samples: no print ever
// takes its values (prints work in whole frames), only that it is there,
// so a body of one sample in two channels is a span too short, not an
// empty print.
FloatAudio read_samples(audio::BlockReader& reader) {
  const std::size_t channels = reader.channels();
  const std::uint64_t frames = reader.total_frames().value_or(0);
  FloatAudio audio;
  audio.channels = static_cast<std::uint16_t>(channels);
  audio.sample_rate = reader.sample_rate();
  audio.samples.assign(frames * channels + reader.part_frame_samples(), 0.0f);
  std::vector<float> planes(channels * audio::kReadBlockFrames);
  std::vector<float*> pointers(channels);
  for (std::size_t c = 0; c < channels; ++c) pointers[c] = planes.data() + c * audio::kReadBlockFrames;
  std::uint64_t at = 0;
  while (at < frames) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(audio::kReadBlockFrames, frames - at));
    auto got = reader.read(pointers, want);
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i)
      for (std::size_t c = 0; c < channels; ++c)
        audio.samples[(at + i) * channels + c] = planes[c * audio::kReadBlockFrames + i];
    at += *got;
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
  auto reader = open_wav_stream(path);
  if (!reader) {
    // The reader adds the path to some of its texts already.
    std::string reason = reader.error().message;
    if (reason.rfind(path + ": ", 0) != 0) reason = path + ": " + reason;
    return fs::save_failure({}, path, fail(std::move(reason)), fs::FileUse::read);
  }
  return read_samples(*reader.value());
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
  auto reader = open_wav_stream(path);
  if (!reader) {
    std::string reason = reader.error().message;
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    return fail(ErrorKind::bad_request, reason);
  }
  audio::BlockReader& stream = *reader.value();
  const std::uint64_t frames = stream.total_frames().value_or(0);
  // A rate of 0 Hz makes any length "too long"; it is left to the rate
  // check, which names the real problem.
  if (stream.sample_rate() != 0 && double(frames) > max_seconds * double(stream.sample_rate()))
    return fail(ErrorKind::refused, std::string(kPrintTooLong));
  return read_samples(stream);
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
    return fs::save_failure({}, path, std::move(written).error(), fs::FileUse::write);
  return ok_status();
}

}  // namespace sorvani::pad
