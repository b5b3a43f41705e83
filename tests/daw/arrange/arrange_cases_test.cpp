// The arrangement's worked examples as case files: own clips, fits, the
// best path with its continuity bonus, placement, cutting and joining of
// clips,
// merging repeats, relabelling and naming the form, the arrangement file's
// bytes, and the command's report and progress lines.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/arrange.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/fit.h"
#include "daw/arrange/form.h"
#include "daw/arrange/matching.h"
#include "daw/arrange/repeats.h"
#include "daw/arrange/service.h"
#include "daw/arrange/stems.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::arrange {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// The words of each line of a section: "name v1 v2 ...".
std::vector<std::vector<std::string>> arrange_case_lines(const TextCase& c, std::string_view section) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : c.lines(section)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (!row.empty()) lines.push_back(std::move(row));
  }
  return lines;
}

std::uint64_t arrange_u64(const std::string& w) { return std::stoull(w); }
double arrange_f64(const std::string& w) { return std::stod(w); }

std::string clip_lines(const std::vector<Clip>& clips) {
  std::string out;
  for (const Clip& clip : clips) {
    out += fmt::format("start {} source {} length {}\n", clip.start, clip.source, clip.length);
  }
  return out;
}

// input: "bar_frames F", "stem_bars N", then per stem
// "track OFFSET FRAMES flags 1 0 1 ...".
Outputs own_clips_case(const TextCase& c) {
  double bar_frames = 0;
  std::uint64_t stem_bars = 0;
  std::vector<StemExtent> tracks;
  std::vector<BarFlags> flags;
  for (const auto& row : arrange_case_lines(c, "input")) {
    if (row[0] == "bar_frames") bar_frames = arrange_f64(row[1]);
    if (row[0] == "stem_bars") stem_bars = arrange_u64(row[1]);
    if (row[0] == "track") {
      tracks.push_back({arrange_u64(row[1]), arrange_u64(row[2])});
      BarFlags f;
      for (std::size_t i = 4; i < row.size(); ++i) f.push_back(row[i] == "1" ? 1 : 0);
      flags.push_back(std::move(f));
    }
  }
  std::string out;
  const auto clips = own_clips(flags, tracks, bar_frames, stem_bars);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    out += fmt::format("stem {}\n", i) + clip_lines(clips[i]);
  }
  return Outputs{{"clips", out}};
}

// input: "record v ...", "stem v ..." lines: one bar each (the bar is the
// whole signal), fitted as the pair (0, 0).
Outputs fit_case(const TextCase& c) {
  std::vector<float> record;
  std::vector<std::vector<float>> stems;
  for (const auto& row : arrange_case_lines(c, "input")) {
    std::vector<float> values;
    for (std::size_t i = 1; i < row.size(); ++i) values.push_back(static_cast<float>(arrange_f64(row[i])));
    if (row[0] == "record") record = values;
    if (row[0] == "stem") stems.push_back(values);
  }
  std::vector<Signal> signals(stems.begin(), stems.end());
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < stems.size(); ++i) order.push_back(i);
  const BarPair pair{0, 0};
  const double bar_frames = 16.0 * static_cast<double>(record.size());
  const NormalEquations system =
      mix_normal_equations(signals, record, order, std::span(&pair, 1), bar_frames);
  const MixFit fit = nonnegative_fit(system);
  std::string out = "gains";
  for (double g : fit.gains) out += fmt::format(" {:.6f}", g);
  out += fmt::format("\nfit {:.9f}\n", fit.fit);
  for (std::size_t k = 0; k < stems.size(); ++k) {
    out += fmt::format("without {} {:.9f}\n", k, fit_without_stem(system, k));
  }
  return Outputs{{"fit", out}};
}

// input: "threshold T", "first R", optionally "from F" (the entries
// before F only anchor; 1 when absent), then per record bar "bar S:FIT ..."
// (each source played at the distance of its bar line from the record
// bar's, in bars of a nominal 1000 frames) or "S:FIT@LAG" (at LAG frames).
Outputs path_case(const TextCase& c) {
  double threshold = 0;
  std::uint64_t first = 0;
  std::size_t from = 1;
  std::vector<std::vector<Candidate>> candidates;
  for (const auto& row : arrange_case_lines(c, "input")) {
    if (row[0] == "threshold") threshold = arrange_f64(row[1]);
    if (row[0] == "first") first = arrange_u64(row[1]);
    if (row[0] == "from") from = arrange_u64(row[1]);
    if (row[0] == "bar") {
      // Each source plays at the distance of its bar line from the record
      // bar's, in bars of a nominal 1000 frames.
      const auto record_bar = static_cast<std::int64_t>(first + candidates.size());
      std::vector<Candidate> list;
      for (std::size_t i = 1; i < row.size(); ++i) {
        const auto colon = row[i].find(':');
        const auto at = row[i].find('@');
        const std::uint64_t source = arrange_u64(row[i].substr(0, colon));
        const std::int64_t lag = at == std::string::npos ? (record_bar - static_cast<std::int64_t>(source)) * 1000
                                                         : std::stoll(row[i].substr(at + 1));
        list.push_back({source, arrange_f64(row[i].substr(colon + 1, at - colon - 1)), lag});
      }
      candidates.push_back(std::move(list));
    }
  }
  const Path path = best_path(candidates, threshold);
  std::string entries;
  for (const auto& entry : path) entries += entry ? fmt::format("{}\n", entry->source) : "unexplained\n";
  const PathRuns runs = path_runs(first, path, from);
  std::string spans;
  for (const BarSpan& span : runs.unexplained) spans += fmt::format("unexplained {}-{}\n", span.first, span.second);
  for (const RepeatRun& run : runs.runs) {
    spans += fmt::format("repeat record {} source {} length {}", run.record, run.source, run.length);
    // A lag other than the nominal distance of the bar lines is shown.
    const auto nominal = (static_cast<std::int64_t>(run.record) - static_cast<std::int64_t>(run.source)) * 1000;
    if (run.lag && *run.lag != nominal) spans += fmt::format(" lag {}", *run.lag);
    spans += "\n";
  }
  return Outputs{{"path", entries}, {"runs", spans}};
}

// input: "bar_frames F", "track OFFSET FRAMES", "sounding B ...", "clip
// START SOURCE LENGTH" (the list so far), then "run R S L" (between the
// run's bar lines, "run R S L edges START END", or "run R S L lag FRAMES"
// for a run played that many frames later than its stems, between its
// bar lines), "add START SOURCE LENGTH" or "cut FROM TO".
Outputs placement_case(const TextCase& c) {
  double bar_frames = 0;
  StemExtent track;
  BarFlags sounding;
  std::vector<Clip> clips;
  for (const auto& row : arrange_case_lines(c, "input")) {
    if (row[0] == "bar_frames") bar_frames = arrange_f64(row[1]);
    if (row[0] == "track") {
      track.offset = arrange_u64(row[1]);
      track.frames = arrange_u64(row[2]);
    }
    if (row[0] == "sounding") {
      for (std::size_t i = 1; i < row.size(); ++i) {
        const std::uint64_t bar = arrange_u64(row[i]);
        if (sounding.size() <= bar) sounding.resize(bar + 1, 0);
        sounding[bar] = 1;
      }
    }
    if (row[0] == "clip") clips.push_back({arrange_u64(row[1]), arrange_u64(row[2]), arrange_u64(row[3])});
    if (row[0] == "add") add_or_join_clip(clips, {arrange_u64(row[1]), arrange_u64(row[2]), arrange_u64(row[3])});
    if (row[0] == "cut") cut_clips(clips, arrange_u64(row[1]), arrange_u64(row[2]));
    if (row[0] == "run") {
      RepeatRun run{arrange_u64(row[1]), arrange_u64(row[2]), arrange_u64(row[3])};
      if (row.size() > 5 && row[4] == "lag") {
        run.lag = std::stoll(row[5]);
        place_stem_clips(run, track, sounding, bar_frames, clips);
      } else if (row.size() > 6 && row[4] == "edges") {
        place_stem_clips(run, RunEdges{arrange_u64(row[5]), arrange_u64(row[6])}, track, sounding,
                         bar_frames, clips);
      } else {
        place_stem_clips(run, track, sounding, bar_frames, clips);
      }
    }
  }
  return Outputs{{"clips", clip_lines(clips)}};
}

// input: one Repeat as compact JSON a line, in record order.
Outputs merge_case(const TextCase& c) {
  std::vector<Repeat> repeats;
  for (const std::string& line : c.lines("input")) {
    if (line.empty()) continue;
    auto repeat = json::read_json_bytes<Repeat>(line);
    if (!repeat) return Outputs{{"merged", "unreadable: " + repeat.error().text() + "\n"}};
    repeats.push_back(std::move(repeat).value());
  }
  std::string out;
  for (const Repeat& r : merge_repeats(repeats)) out += json::write_json_compact(r) + "\n";
  return Outputs{{"merged", out}};
}

std::vector<RawSection> arrange_raw_sections(const TextCase& c) {
  std::vector<RawSection> sections;
  std::uint64_t bar = 0;
  for (const auto& row : arrange_case_lines(c, "input")) {
    sections.push_back(RawSection{row[0], row.size() > 1 ? row[1] : "stems", bar, bar + 4});
    bar += 4;
  }
  return sections;
}

// input: one section a line, "<kind> [source]", four bars each.
Outputs names_case(const TextCase& c) {
  std::string out;
  for (const Section& s : name_sections(arrange_raw_sections(c))) {
    out += fmt::format("{}-{} {} | {} | {} | {}\n", s.start_bar, s.end_bar, s.name, s.id, s.kind, s.source);
  }
  return Outputs{{"sections", out}};
}

Outputs relabel_case(const TextCase& c) {
  std::vector<RawSection> sections = arrange_raw_sections(c);
  relabel_sections(sections);
  std::string out;
  for (const RawSection& s : sections) out += s.kind + "\n";
  return Outputs{{"kinds", out}};
}

// input: the file's text as found on disk. Outputs whether it loads, and
// the bytes saving what was loaded writes.
Outputs file_case(const TextCase& c) {
  sorvani::testing::TempFolder project;
  sorvani::testing::write_text(arrangement_path(project.path()), c.text("input"));
  std::optional<Arrangement> loaded = load_arrangement(project.path());
  if (!loaded) return Outputs{{"loads", "no\n"}};
  std::filesystem::remove_all(project.path() / ".cache");
  if (Status saved = save_arrangement(project.path(), *loaded); !saved) {
    return Outputs{{"loads", "yes\n"}, {"saved", "failed: " + saved.error().message}};
  }
  return Outputs{{"loads", "yes\n"},
                 {"saved", sorvani::testing::read_text(arrangement_path(project.path()))}};
}

// input: an arrangement record (any layout).
Outputs console_case(const TextCase& c) {
  auto arrangement = json::read_json_bytes<Arrangement>(c.text("input"));
  if (!arrangement) return Outputs{{"report", "unreadable: " + arrangement.error().text() + "\n"}};
  std::string report;
  for (const std::string& line : app::arrangement_report_lines(arrangement.value())) report += line + "\n";
  return Outputs{{"report", report},
                 {"written", app::arrangement_written_line("/songs/demo/session.before-arrange.json") + "\n"}};
}

// input: "FRACTION WHAT..." a line; the output shows each text between
// bars, the carriage return as "\r".
Outputs progress_case(const TextCase& c) {
  std::string out;
  for (const std::string& line : c.lines("input")) {
    if (line.empty()) continue;
    const auto space = line.find(' ');
    std::string text = app::arrange_progress_text(arrange_f64(line.substr(0, space)), line.substr(space + 1));
    if (!text.empty() && text[0] == '\r') text.replace(0, 1, "\\r");
    out += "|" + text + "|\n";
  }
  return Outputs{{"texts", out}};
}

// there: what lies at session.before-arrange.json before the session is
// kept: nothing, "file" (an earlier backup), "dangling link", "link to a
// file", "folder" or "fifo". The outcome, with the project as {project},
// and what the name holds after.
Outputs backup_case(const TextCase& c) {
  sorvani::testing::TempFolder project;
  sorvani::testing::write_text(project / "session.json", "{\"name\":\"now\"}");
  const std::filesystem::path backup = backup_path(project.path());
  const std::string there = c.text("there");
  if (there == "file\n") sorvani::testing::write_text(backup, "{\"name\":\"first\"}");
  if (there == "dangling link\n") std::filesystem::create_symlink(project / "gone.json", backup);
  if (there == "link to a file\n") {
    sorvani::testing::write_text(project / "elsewhere.json", "{\"name\":\"elsewhere\"}");
    std::filesystem::create_symlink(project / "elsewhere.json", backup);
  }
  if (there == "folder\n") std::filesystem::create_directory(backup);
  if (there == "fifo\n") EXPECT_EQ(::mkfifo(backup.c_str(), 0600), 0);
  const Status kept = keep_session_before_arrange(project.path());
  std::string outcome = kept ? std::string("kept\n") : "error: " + kept.error().message + "\n";
  for (std::size_t at = outcome.find(project.path().string()); at != std::string::npos;
       at = outcome.find(project.path().string())) {
    outcome.replace(at, project.path().string().size(), "{project}");
  }
  std::error_code ignored;
  const auto type = std::filesystem::symlink_status(backup, ignored).type();
  const std::string after = type == std::filesystem::file_type::regular   ? sorvani::testing::read_text(backup) + "\n"
                            : type == std::filesystem::file_type::symlink ? std::string("a link\n")
                            : type == std::filesystem::file_type::not_found ? std::string("nothing\n")
                                                                            : std::string("as it was\n");
  return Outputs{{"outcome", outcome}, {"after", after}};
}

SORVANI_TEXT_CASES(ArrangeBackup, "tests/daw/arrange/cases/backup", backup_case);
SORVANI_TEXT_CASES(ArrangeOwnClips, "tests/daw/arrange/cases/own_clips", own_clips_case);
SORVANI_TEXT_CASES(ArrangeFit, "tests/daw/arrange/cases/fit", fit_case);
SORVANI_TEXT_CASES(ArrangePath, "tests/daw/arrange/cases/path", path_case);
SORVANI_TEXT_CASES(ArrangePlacement, "tests/daw/arrange/cases/placement", placement_case);
SORVANI_TEXT_CASES(ArrangeMerge, "tests/daw/arrange/cases/merge", merge_case);
SORVANI_TEXT_CASES(ArrangeNames, "tests/daw/arrange/cases/names", names_case);
SORVANI_TEXT_CASES(ArrangeRelabel, "tests/daw/arrange/cases/relabel", relabel_case);
SORVANI_TEXT_CASES(ArrangeFile, "tests/daw/arrange/cases/file", file_case);
SORVANI_TEXT_CASES(ArrangeConsole, "tests/daw/arrange/cases/console", console_case);
SORVANI_TEXT_CASES(ArrangeProgress, "tests/daw/arrange/cases/progress", progress_case);

}  // namespace
}  // namespace sorvani::arrange
