/*
 * Analyses audio files one after another and prints either a compact JSON line or a short text
 * report for each. run_analyse_command drives the loop, and the line builders turn the analysis
 * into text without printing, so they can be used without a stream. Bar arithmetic here takes four
 * beats to the bar, which makes 240 / tempo the seconds in one bar.
 */
#include "app/commands/analyse.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "integrations/analysis/track_analysis.h"
#include "records/analysis_json.h"

namespace sorvani::app {

namespace {

void print_line(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

}  // namespace

// At 120 BPM a bar lasts 2 s, so 60.5 s with the first beat at 0.5 s gives exactly 30 bars, and
// 60.6 s gives 31.
std::uint32_t analysis_bar_count(const Analysis& analysis) {
  const double bars =
      std::ceil((analysis.seconds - analysis.first_beat) / (240.0 / analysis.tempo));
  // NaN needs its own test because it compares false with everything and would slip past both
  // limits. The limits come before the cast, since converting a double outside the integer's range
  // is undefined.
  if (std::isnan(bars) || bars < 1.0) return 1;
  constexpr double kMost = std::numeric_limits<std::uint32_t>::max();
  if (bars > kMost) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(bars);
}

std::string analysis_summary_line(const Analysis& analysis, double decode_seconds,
                                  double analysis_seconds) {
  return fmt::format(
      "  {:.3f} BPM (grid {:.2f}), bar 1 at {:.3f} s, {}, {} ({}, confidence {:.3f}); "
      "{:.1f} s decode, {:.1f} s analysis",
      analysis.tempo, analysis.grid_strength, analysis.first_beat, text::counted(analysis_bar_count(analysis), "bar"),
      analysis.key.name, analysis.key.camelot, analysis.key.confidence, decode_seconds,
      analysis_seconds);
}

// The sign is split off first because floor rounds towards minus infinity: -0.25 s would otherwise
// fall into minute -1 instead of giving "-0:00.25".
std::string signed_minutes_seconds(double seconds) {
  const double magnitude = std::fabs(seconds);
  const double minutes = std::floor(magnitude / 60.0);
  return fmt::format("{}{}:{:05.2f}", seconds < 0.0 ? "-" : " ", minutes,
                     std::fmod(magnitude, 60.0));
}

std::string marker_line(const Marker& marker, double tempo, double first_beat) {
  // Bars count from 1, so bar 33 at 120 BPM with the first beat at 0.5 s starts at 32 * 2 + 0.5 =
  // 64.5 s, shown as 1:04.50.
  const double start = (static_cast<double>(marker.start_bar) - 1.0) * (240.0 / tempo) + first_beat;
  // end_bar is the bar after the span; the line shows the span's last bar.
  const long long last_bar = static_cast<long long>(marker.end_bar) - 1;
  return fmt::format("  {:<8} bars {:>3}-{:<3} {}", marker.id, marker.start_bar, last_bar,
                     signed_minutes_seconds(start));
}

Status run_analyse_command(const std::vector<std::filesystem::path>& files, bool json,
                           std::FILE* out) {
  for (const auto& file : files) {
    // Streamed in blocks, so a two-hour mix needs no more memory than a
    // short track; the result is the same for any thread count.
    analysis::AnalysisTimings timings;
    Result<Analysis> analysed = analysis::analyse_audio_file(file.string(), {.threads = 3}, &timings);
    // Reports of earlier files have already been printed and flushed, and they stand when a later
    // file fails.
    if (!analysed) return std::move(analysed).error();
    const Analysis& analysis = *analysed;

    if (json) {
      print_line(out, write_json_compact(analysis));
    } else {
      print_line(out, fs::display(file.filename()));
      print_line(out, analysis_summary_line(analysis, timings.reading_seconds,
                                            timings.analysis_seconds));
      for (const auto& marker : analysis.markers) {
        print_line(out, marker_line(marker, analysis.tempo, analysis.first_beat));
      }
    }
    std::fflush(out);
  }
  return {};
}

}  // namespace sorvani::app
