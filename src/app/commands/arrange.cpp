/*
 * Runs the arrangement of a project from the console and words its result. run_arrange_command
 * hands arrange_folder two callbacks: one redraws a progress line on the error stream, the other
 * prints the finished report to the output stream. The two streams stay apart, so redirected
 * output holds no progress text. Building the lines is separate from writing them, and the closing
 * line about the saved session appears only after a successful run that was not a dry one.
 */
#include "app/commands/arrange.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/arrange/matching.h"
#include "daw/arrange/service.h"

namespace sorvani::app {
namespace {

std::string arrange_joined(const std::vector<std::string>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ' ';
    text += ids[i];
  }
  return text;
}

// Spans {1, 8} and {17, 24} give "1-8, 17-24"; no spans give an empty text.
std::string spans_text(const std::vector<BarSpan>& spans) {
  std::string text;
  for (const BarSpan& span : spans) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}-{}", span.first, span.second);
  }
  return text;
}

// Whether `span` lies inside one of `spans`.
bool within(const std::vector<BarSpan>& spans, const BarSpan& span) {
  // Both ends are inclusive: 5-8 lies within 1-8, 7-9 does not. A span that needs two neighbouring
  // spans to cover it counts as outside.
  return std::any_of(spans.begin(), spans.end(),
                     [&](const BarSpan& s) { return s.first <= span.first && span.second <= s.second; });
}

// Flushes at once, because a progress text has no line end and could otherwise sit in the buffer.
void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

// The carriage return goes back to the start of the line, and the padding overwrites what a longer
// earlier text left there. A fraction of 0.5 shows as " 50%"; a text over 40 characters is not
// cut.
std::string arrange_progress_text(double fraction, std::string_view what) {
  return fmt::format("\r  {:>3.0f}% {:<40}", fraction * 100.0, what);
}

std::vector<std::string> arrangement_report_lines(const Arrangement& a) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "  {} in the song, {} in the stems; {}; own-bar fit median {:.3f}, explained "
      "above {:.3f}; {:.1f} s",
      text::counted(a.song_bars, "bar"), a.stem_bars, text::counted(a.clips, "clip"), a.own_fit_median,
      a.explained_threshold, a.seconds));
  // The fit, the stems' match and the likeness compare against a reference, so without one these
  // lines are left out.
  if (!a.reference.empty()) {
    lines.push_back(fmt::format("  placed clips' fit {:.3f}: how well the clips the tracks play explain the record",
                                a.placed_fit));
    if (!arrange::stems_made_record(a)) {
      lines.push_back(fmt::format("  the stems do not make this record (own-bar fit median {:.3f}): no repeats "
                                  "were looked for",
                                  a.own_fit_median));
    }
    if (!a.likeness.empty()) {
      lines.push_back("  matched by likeness, not sample for sample: record bars " + spans_text(a.likeness) +
                      " do not cancel against the stems (a master, or a bounce rendered again)");
    }
  }
  for (const Section& s : a.sections) {
    lines.push_back(
        fmt::format("  {:>4}-{:<4} {:<12} {:<8} {}", s.start_bar, s.end_bar, s.name, s.kind, s.source));
  }
  for (const Repeat& r : a.repeats) {
    lines.push_back(fmt::format("  repeat: record {}-{} <- stems {}-{}  fit {:.3f}",
                                r.record_bars.first, r.record_bars.second, r.source_bars.first,
                                r.source_bars.second, r.fit));
    // The three stem lists are printed even when empty, which keeps a repeat at four lines.
    lines.push_back("      present " + arrange_joined(r.present));
    lines.push_back("      absent " + arrange_joined(r.absent));
    lines.push_back("      undetermined " + arrange_joined(r.undetermined));
  }
  for (const BarSpan& span : a.unexplained) {
    lines.push_back(fmt::format("  unexplained: record bars {}-{} (only the reference holds them)",
                                span.first, span.second));
  }
  for (const BarSpan& span : a.uncertain) {
    // The reason depends on where the span lies: inside a stretch matched by likeness two sources
    // were too close to choose between, elsewhere the clips fail to cancel the record.
    lines.push_back(fmt::format("  uncertain: record bars {}-{} ({})", span.first, span.second,
                                within(a.likeness, span) ? "two sources fit alike"
                                                         : "the clips there do not cancel the record"));
  }
  return lines;
}

std::string arrangement_written_line(const std::filesystem::path& backup) {
  return "  written: session.json (previous kept as " + fs::display(backup) + ")";
}

// The callbacks capture the console by reference, which holds because it outlives the
// arrange_folder call they are passed to.
Status run_arrange_command(const std::filesystem::path& project, bool dry_run,
                           const ArrangeConsole& console) {
  arrange::ProgressSink progress = [&](double fraction, std::string_view what) {
    write_text(console.err, arrange_progress_text(fraction, what));
  };
  // The report comes before anything is written, the line that ends the
  // progress before the report.
  const auto report = [&](const Arrangement& arrangement) {
    // Ends the progress line, which the carriage returns have kept open, so that the report starts
    // on a line of its own in a terminal.
    write_text(console.err, "\n");
    std::string text;
    for (const std::string& line : arrangement_report_lines(arrangement)) text += line + "\n";
    write_text(console.out, text);
  };
  // On failure the error goes back as it came and the line about the written session is not
  // printed.
  if (Status done = arrange::arrange_folder(project, dry_run, progress, console.workers, report); !done) {
    return done;
  }
  if (!dry_run) {
    write_text(console.out, arrangement_written_line(arrange::backup_path(project)) + "\n");
  }
  return ok_status();
}

}  // namespace sorvani::app
