// analysis_probe FILE [RATE]: analyses FILE and prints one line: tempo, first
// beat, grid strength, key and markers, then the same figures in full with a
// digest of the bar levels (to compare builds bit for bit), then where the
// time went. With a
// RATE, FILE is raw 32-bit float stereo at that rate; without, any audio
// file the decoder reads, streamed on $SORVANI_ANALYSIS_THREADS threads
// (default 1).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "integrations/analysis/track_analysis.h"

namespace {

// FNV-1a over every bar's two levels, bit for bit: two builds whose bars
// differ anywhere print different values.
std::uint64_t bars_digest(const sorvani::Analysis& a) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](float value) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  };
  for (const sorvani::BarLevel& bar : a.bars) {
    mix(bar.rms_db);
    mix(bar.low);
  }
  return h;
}

void print(const sorvani::Analysis& a, const sorvani::analysis::AnalysisTimings& t) {
  std::string markers;
  for (const sorvani::Marker& m : a.markers) markers += " " + m.id + "@" + std::to_string(m.start_bar);
  std::printf(
      "tempo=%.3f first_beat=%.4f grid_strength=%.3f key=\"%s\" camelot=%s bars=%zu markers=%s\n"
      "exact: tempo=%.17g first_beat=%.17g grid_strength=%.17g confidence=%.17g seconds=%.17g bars=%016llx\n"
      "reading=%.3fs analysis=%.3fs\n",
      a.tempo, a.first_beat, a.grid_strength, a.key.name.c_str(), a.key.camelot.c_str(), a.bars.size(),
      markers.c_str(), a.tempo, a.first_beat, a.grid_strength, a.key.confidence, a.seconds,
      static_cast<unsigned long long>(bars_digest(a)), t.reading_seconds,
      t.analysis_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: analysis_probe FILE [RATE]\n");
    return 2;
  }
  sorvani::analysis::AnalysisTimings timings;
  if (argc == 2) {
    sorvani::analysis::AnalysisOptions options;
    if (const char* threads = std::getenv("SORVANI_ANALYSIS_THREADS")) options.threads = std::atoi(threads);
    auto analysis = sorvani::analysis::analyse_audio_file(argv[1], options, &timings);
    if (!analysis) {
      std::fprintf(stderr, "analysis_probe: %s\n", analysis.error().message.c_str());
      return 1;
    }
    print(*analysis, timings);
    return 0;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  const long rate = std::strtol(argv[2], nullptr, 10);
  if (!in || rate <= 0 || rate > 1000000) {
    std::fprintf(stderr, "analysis_probe: cannot read %s at rate %s\n", argv[1], argv[2]);
    return 1;
  }
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  print(sorvani::analysis::analyse_set_track(samples, static_cast<std::uint32_t>(rate)), timings);
  return 0;
}
