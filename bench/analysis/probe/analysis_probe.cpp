// analysis_probe FILE RATE: analyses FILE, raw 32-bit float stereo at RATE
// Hz, and prints one line: tempo, first beat, grid strength, key and markers.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "integrations/analysis/track_analysis.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: analysis_probe FILE.f32 RATE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  const long rate = std::strtol(argv[2], nullptr, 10);
  if (!in || rate <= 0 || rate > 1000000) {
    std::fprintf(stderr, "analysis_probe: cannot read %s at rate %s\n", argv[1], argv[2]);
    return 1;
  }
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));

  const sorvani::Analysis a = sorvani::analyse_set_track(samples, static_cast<std::uint32_t>(rate));
  std::string markers;
  for (const sorvani::Marker& m : a.markers)
    markers += " " + m.id + "@" + std::to_string(m.start_bar);
  std::printf("tempo=%.3f first_beat=%.4f grid_strength=%.3f key=\"%s\" camelot=%s bars=%zu markers=%s\n",
              a.tempo, a.first_beat, a.grid_strength, a.key.name.c_str(), a.key.camelot.c_str(),
              a.bars.size(), markers.c_str());
  return 0;
}
