/*
 * Measures one render and prints the resulting event as text. observation_lines fixes the order:
 * stem, measurements, devices, tempo, notes; run_observe_command writes them and flushes once at
 * the end.
 */
#include "app/commands/observe.h"

#include <fmt/format.h>

#include <vector>

#include "records/export_event.h"
#include "studio/observe/observe.h"

namespace sorvani::app {
namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string line;
  for (const std::string& text : texts) {
    if (!line.empty()) line += ", ";
    line += text;
  }
  return line;
}

std::vector<std::string> observation_lines(const ExportEvent& event) {
  std::vector<std::string> lines{event.stem};
  if (event.audio.measurements.empty()) lines.emplace_back("  (no measurements)");
  for (const Measurement& m : event.audio.measurements) lines.push_back(observed_measurement_line(m));
  // The project part is optional, so it is tested before its fields are touched; an empty device
  // list prints no line.
  if (event.project && !event.project->devices.empty()) {
    lines.push_back("  devices: " + joined(event.project->devices));
  }
  if (event.project && event.project->tempo) {
    lines.push_back(fmt::format("  tempo:   {:.3f} bpm", *event.project->tempo));
  }
  for (const std::string& note : event.notes) lines.push_back("  note: " + note);
  return lines;
}

}  // namespace

// The widths are minimums, so a long channel name pushes the columns right instead of being cut.
std::string observed_measurement_line(const Measurement& m) {
  return fmt::format("  {:<22} {:>10.3f} {:<6} resolved to {:.5f}", m.channel, m.value, m.unit,
                     m.floor);
}

void run_observe_command(const std::filesystem::path& render, std::FILE* out) {
  // The reader is a temporary that lives until this full expression ends, long enough for the
  // call; the event must not be assumed to keep it.
  const ExportEvent event = observe::observe_render(render, *observe::default_project_reader());
  for (const std::string& line : observation_lines(event)) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
  }
  std::fflush(out);
}

}  // namespace sorvani::app
