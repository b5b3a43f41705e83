// Writes arbitrary bytes to a file and opens it with the WAV reader: a
// header that reads is read to the end in blocks of floats, again after a
// seek in 64-bit floats, and sample by sample. Whatever the bytes, nothing
// crashes, no read delivers more frames than the header counts, and
// integer samples stay within full scale.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daw/audio/wav.h"

namespace {

using namespace sorvani;

void check(bool condition) {
  if (!condition) std::abort();
}

// In memory where the system has a tmpfs (a file on disk written every run
// makes the run wait for the disk), and removed when the program ends.
struct ScratchFile {
  std::string path;
  ScratchFile() {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path folder =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    path = (folder / ("wav_fuzz." + std::to_string(::getpid()) + ".wav")).string();
  }
  ~ScratchFile() { ::unlink(path.c_str()); }
};

const std::string& scratch_path() {
  static const ScratchFile file;
  return file.path;
}

template <class T>
std::uint64_t read_all(audio::WavReader& reader, std::size_t block, bool integer) {
  const std::size_t channels = reader.channels();
  std::vector<std::vector<T>> planes(channels, std::vector<T>(block));
  std::vector<T*> out;
  for (auto& plane : planes) out.push_back(plane.data());
  std::uint64_t frames = 0;
  for (;;) {
    auto got = reader.read(std::span<T* const>(out), block);
    if (!got || *got == 0) break;
    check(*got <= block);
    frames += *got;
    for (const auto& plane : planes) {
      for (std::size_t i = 0; i < *got; ++i) {
        if (integer) check(plane[i] >= -1.0 && plane[i] <= 1.0);
      }
    }
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(scratch_path(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto header = audio::read_wav_header(scratch_path());
  auto opened = audio::WavReader::open(scratch_path());
  check(header.ok() == opened.ok());
  if (!opened) return 0;
  audio::WavReader& reader = *opened;
  const std::uint64_t total = *reader.total_frames();
  const bool integer = reader.integer_bits().has_value();
  check(reader.channels() > 0);
  check(read_all<float>(reader, 1 + size % 500, integer) <= total);
  check(reader.seek(total / 3).ok());
  check(read_all<double>(reader, 64, integer) <= total - total / 3);

  auto again = audio::WavReader::open(scratch_path());
  check(again.ok());
  double sample = 0;
  std::uint64_t samples = 0;
  while (again->next_scaled(sample)) {
    if (integer) check(sample >= -1.0 && sample <= 1.0);
    ++samples;
  }
  check(samples <= again->header().sample_count);
  return 0;
}
