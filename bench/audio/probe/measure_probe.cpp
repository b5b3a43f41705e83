// measure_probe FILE          measures a WAV file and prints every figure
//                             at full precision, on $SORVANI_MEASURE_THREADS
//                             threads (default 1)
// measure_probe --timed FILE RUNS
//                             measures FILE RUNS times in one process and
//                             prints the median run's seconds: the
//                             measurement alone, without the program's
//                             start-up
// Links only what measuring a WAV file needs, so its start-up stays small
// beside the measurement it times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "integrations/loudness/measure.h"

namespace {

sorvani::loudness::MeasureOptions measure_options() {
  sorvani::loudness::MeasureOptions options;
  if (const char* threads = std::getenv("SORVANI_MEASURE_THREADS")) options.threads = std::atoi(threads);
  return options;
}

int measure(const char* path) {
  const sorvani::loudness::MeasuredFile m = sorvani::loudness::measure_audio_file(path, measure_options());
  if (m.error) {
    std::fprintf(stderr, "measure_probe: %s\n", m.error->c_str());
    return 1;
  }
  for (const auto& row : m.measurements)
    std::printf("%s %.17g %.17g\n", row.channel.c_str(), row.value, row.floor);
  for (const auto& note : m.notes) std::printf("note %s\n", note.c_str());
  return 0;
}

int measure_timed(const char* path, int runs) {
  const sorvani::loudness::MeasureOptions options = measure_options();
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    const sorvani::loudness::MeasuredFile m = sorvani::loudness::measure_audio_file(path, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (m.error) {
      std::fprintf(stderr, "measure_probe: %s\n", m.error->c_str());
      return 1;
    }
    times.push_back(seconds);
  }
  if (times.empty()) return 2;
  std::sort(times.begin(), times.end());
  const std::size_t middle = times.size() / 2;
  const double median = times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
  std::printf("%.4f\n", median);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return measure(argv[1]);
  if (argc == 4 && std::strcmp(argv[1], "--timed") == 0) return measure_timed(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: measure_probe FILE, measure_probe --timed FILE RUNS\n");
  return 2;
}
