/*
 * Decodes an audio file, runs the drum-hit detector over a time range and prints the hits grouped
 * by kind. The whole report is built before it is written, and a decoding error returns before
 * that.
 */
#include "app/commands/hits.h"

#include <cstdio>

#include "daw/audio/decode.h"
#include "daw/examples/analysis.h"

namespace sorvani::app {

std::string hits_report(const std::vector<Hit>& hits) {
  std::string report;
  // The fixed list sets the order of the lines and drops hits with any other label. A kind without
  // hits still gets its line, with a count of 0.
  for (const char* label : {"kick", "snare", "hat"}) {
    std::string times;
    int count = 0;
    for (const Hit& hit : hits) {
      if (hit.label != label) continue;
      char time[64];
      std::snprintf(time, sizeof time, "%.2f", hit.t);
      if (count++ > 0) times += ' ';
      times += time;
    }
    char head[64];
    std::snprintf(head, sizeof head, "  %-6s %3d  ", label, count);
    report += head + times + "\n";
  }
  return report;
}

Status run_hits_command(const std::filesystem::path& file, double from, std::optional<double> to,
                        std::FILE* out) {
  auto decoded = audio::decode_audio_file(file.string());
  if (!decoded) return std::move(decoded).error();
  // Without an end the range runs to the end of the decoded audio.
  const double end = to ? *to : audio::duration_seconds(*decoded);
  const std::vector<Hit> hits =
      examples::detect_drum_hits(decoded->samples, decoded->sample_rate, from, end);
  const std::string report = hits_report(hits);
  std::fwrite(report.data(), 1, report.size(), out);
  std::fflush(out);
  return {};
}

}  // namespace sorvani::app
