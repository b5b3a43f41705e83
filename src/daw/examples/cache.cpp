#include <algorithm>
#include <array>
#include <memory>

#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "daw/examples/analysis.h"

namespace sorvani::examples {

Result<StereoAudio> read_wav_f32(const std::string& path) {
  auto opened = audio::open_wav_stream(path);
  if (!opened) return Error(path + ": " + opened.error().message);
  std::unique_ptr<audio::BlockReader> reader = std::move(opened).value();
  StereoAudio out;
  out.sample_rate = reader->sample_rate();
  if (out.sample_rate == 0) return Error(path + ": the sample rate is 0");
  const std::uint64_t most_frames = audio::kMaxDecodedSeconds * out.sample_rate;
  if (auto total = reader->total_frames()) {
    if (*total > most_frames) return Error(path + ": longer than the studio reads (6 hours)");
    out.samples.reserve(static_cast<std::size_t>(*total) * 2);
  }

  constexpr std::size_t kBlock = 4096;
  const std::size_t channels = reader->channels();
  std::vector<std::vector<float>> planes(channels, std::vector<float>(kBlock));
  std::vector<float*> pointers;
  for (auto& plane : planes) pointers.push_back(plane.data());
  for (;;) {
    Result<std::size_t> got = reader->read(pointers, kBlock);
    // A damaged data chunk ends the samples there; what was read stays.
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      out.samples.push_back(planes[0][i]);
      out.samples.push_back(planes[channels > 1 ? 1 : 0][i]);
    }
    if (out.samples.size() / 2 > most_frames) {
      return Error(path + ": longer than the studio reads (6 hours)");
    }
  }
  return out;
}

}  // namespace sorvani::examples
