// audio_probe decode FILE     decodes FILE to its end in blocks, as the
//                             studio streams it, and prints the frames
// audio_probe decode-whole FILE
//                             the same into memory (decode_audio_file)
// audio_probe measure FILE    measures a WAV file and prints every figure
//                             at full precision, on $SORVANI_MEASURE_THREADS
//                             threads (default 1)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daw/audio/decode.h"
#include "integrations/loudness/measure.h"

namespace {

int decode(const char* path) {
  auto stream = sorvani::audio::DecodedStream::open(path);
  if (!stream) {
    std::fprintf(stderr, "audio_probe: %s\n", stream.error().message.c_str());
    return 1;
  }
  const std::size_t channels = (*stream)->channels();
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(sorvani::audio::kReadBlockFrames));
  std::vector<float*> out;
  for (auto& buffer : buffers) out.push_back(buffer.data());
  std::uint64_t frames = 0;
  for (;;) {
    auto got = (*stream)->read(out, sorvani::audio::kReadBlockFrames);
    if (!got) {
      std::fprintf(stderr, "audio_probe: %s\n", got.error().message.c_str());
      return 1;
    }
    if (*got == 0) break;
    frames += *got;
  }
  std::printf("frames=%llu channels=%zu rate=%u\n", static_cast<unsigned long long>(frames), channels,
              (*stream)->sample_rate());
  return 0;
}

int decode_whole(const char* path) {
  auto audio = sorvani::audio::decode_audio_file(path);
  if (!audio) {
    std::fprintf(stderr, "audio_probe: %s\n", audio.error().message.c_str());
    return 1;
  }
  std::printf("frames=%zu\n", sorvani::audio::frame_count(*audio));
  return 0;
}

int measure(const char* path) {
  sorvani::loudness::MeasureOptions options;
  if (const char* threads = std::getenv("SORVANI_MEASURE_THREADS")) options.threads = std::atoi(threads);
  const sorvani::loudness::MeasuredFile m = sorvani::loudness::measure_audio_file(path, options);
  if (m.error) {
    std::fprintf(stderr, "audio_probe: %s\n", m.error->c_str());
    return 1;
  }
  for (const auto& row : m.measurements)
    std::printf("%s %.17g %.17g\n", row.channel.c_str(), row.value, row.floor);
  for (const auto& note : m.notes) std::printf("note %s\n", note.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "decode-whole") == 0) return decode_whole(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "measure") == 0) return measure(argv[2]);
  std::fprintf(stderr, "usage: audio_probe decode|decode-whole|measure FILE\n");
  return 2;
}
