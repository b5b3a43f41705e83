// audio_probe decode FILE     decodes FILE to its end in blocks, as the
//                             studio streams it, and prints the frames
// audio_probe decode-whole FILE
//                             the same into memory (decode_audio_file)
// (Measuring has a program of its own, measure_probe, which does not load
// FFmpeg's libraries: their start-up would blur its timings.)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daw/audio/decode.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "decode-whole") == 0) return decode_whole(argv[2]);
  std::fprintf(stderr, "usage: audio_probe decode|decode-whole FILE\n");
  return 2;
}
