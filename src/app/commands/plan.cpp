/*
 * Checks a plan against a project's session and, unless only a check was asked for, renders each
 * pass to its own WAV file and prints its measured figures. run_plan_command loads the session and
 * the plan text, prints the findings, then chooses the output folder and calls render_pass in plan
 * order. Findings are printed before the error is returned, so the reader sees why a plan was
 * refused. Any failure ends the run, and passes finished before it keep their files.
 */
#include "app/commands/plan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "base/text/text.h"
#include "daw/audio/wav.h"
#include "daw/plan/service.h"
#include "daw/project/session_file.h"
#include "daw/render/session_render.h"
#include "integrations/loudness/measure.h"
#include "lang/lexer/forms.h"
#include "lang/plan/pass_lines.h"
#include "lang/plan/pass_session.h"
#include "lang/plan/plan.h"
#include "records/session.h"

namespace sorvani::app {
namespace {

using Path = std::filesystem::path;

void print_plan_line(std::FILE* stream, const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Fixed-point with `decimals`, rounded; NaN, inf and -inf spelt so.
std::string plan_figure(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The inner braces take the precision from `decimals`: 3.14159 with 2 gives "3.14".
  return fmt::format("{:.{}f}", value, decimals);
}

// The first measurement of a channel wins. A missing one gives NaN, which plan_figure prints as
// "NaN", so it cannot be mistaken for a measured 0.
double first_plan_figure(const std::vector<Measurement>& measurements, std::string_view key) {
  for (const Measurement& m : measurements) {
    if (m.channel == key) return m.value;
  }
  return std::nan("");
}

// The pass's samples become `final` through a temporary file beside it and
// a rename (write_wav_file): an earlier pass-<n>.wav is replaced whole or
// not at all.
Status write_pass_file(const Path& final, std::uint32_t rate, const std::vector<float>& samples) {
  return audio::write_wav_file(final.string(), rate, samples);
}

// Holds references only, so the session, plan and folder must outlive it; in run_plan_command they
// are locals of the same call.
struct PassRun {
  const Session& session;
  const plan::CompiledPlan& plan;
  const Path& folder;
};

// `n` counts from 1 and appears in both the file name and the error texts: the first pass becomes
// pass-1.wav.
Status render_pass(const PassRun& run, const plan::PlanPass& pass, std::size_t n, std::FILE* stream) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint32_t rate = run.session.sample_rate;
  const Path wav = run.folder / fmt::format("pass-{}.wav", n);
  std::size_t samples = 0;
  {
    // The inner block frees the pass session and the sample buffer before the file is measured, so
    // the two do not add up in memory. The sample count is copied out because the duration still
    // needs it.
    const Session heard = plan::plan_pass_session(run.session, pass.changes);
    const render::RenderOutput output = render::render_session(
        heard, plan::seconds_to_frame(pass.start, rate), plan::seconds_to_frame(pass.end, rate),
        plan::seconds_to_frame(run.plan.preroll, rate));
    samples = output.samples.size();
    // Tested before writing, so a failed render leaves an earlier file of the same name untouched.
    if (output.failure) return Error(fmt::format("pass {} \"{}\": {}", n, pass.name, *output.failure));
    if (Status written = write_pass_file(wav, rate, output.samples); !written) return written;
  }
  // Measures the file as written rather than the buffer, so the figures describe what is on disk.
  const loudness::MeasuredFile measured = loudness::measure_audio_file(wav.string());
  if (measured.error) return Error(fmt::format("pass {} \"{}\": {}", n, pass.name, *measured.error));
  // Covers rendering, writing and measuring together.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  RenderedPassFigures figures;
  // There are two samples per frame, hence the half: 96000 samples at 48000 Hz last 1 s. A rate of
  // 0 gives 0 instead of a division by zero.
  figures.audio_seconds = rate == 0 ? 0.0 : static_cast<double>(samples) * 0.5 / rate;
  figures.elapsed_seconds = std::max(0.0, elapsed.count());
  figures.integrated = first_plan_figure(measured.measurements, "loudness.integrated");
  figures.true_peak = first_plan_figure(measured.measurements, "loudness.true_peak");
  figures.centroid = first_plan_figure(measured.measurements, "spectrum.centroid");
  print_plan_line(stream, rendered_pass_line(fs::display(wav), figures));
  return {};
}

}  // namespace

// Severities other than a warning are worded as an error.
std::string plan_finding_line(std::string_view file, const Diagnostic& finding) {
  return fmt::format("  {}:{}: {} [{}] {} -- {}", file, finding.line,
                     finding.severity == Severity::warning ? "Warning" : "Error", finding.rule,
                     finding.message, finding.remedy);
}

std::string rendered_pass_line(std::string_view wav, const RenderedPassFigures& f) {
  return fmt::format("  {}  {} s in {} s: integrated {} LUFS, true peak {} dBTP, centroid {} Hz", wav,
                     plan_figure(f.audio_seconds, 2), plan_figure(f.elapsed_seconds, 2),
                     plan_figure(f.integrated, 2), plan_figure(f.true_peak, 2), plan_figure(f.centroid, 0));
}

Status run_plan_command(const Path& project, const Path& file, const std::optional<Path>& out,
                        bool check_only, std::FILE* stream) {
  Result<Session> session = project::load_session(project);
  if (!session) return std::move(session).error();
  Result<std::string> source = fs::read_text_file(file, lexer::kLargestProgramBytes);
  if (!source) return fs::save_failure({}, file, std::move(source).error(), fs::FileUse::read);
  const plan::PlanCheck check = plan::check_plan(project, *session, *source);
  const std::string shown = fs::display(file);
  for (const Diagnostic& finding : check.report.diagnostics) {
    print_plan_line(stream, plan_finding_line(shown, finding));
  }
  // The presence of a plan decides, not the number of findings, so one that comes back with
  // warnings still goes on to its passes.
  if (!check.plan) return Error("the plan has errors");
  for (const std::string& line : plan::describe_plan_passes(check.plan->passes, *session)) {
    print_plan_line(stream, "  pass  " + line);
  }
  // Returns before a folder is chosen or created, so a check adds no output folder to the project.
  if (check_only) return ok_status();
  Path folder;
  if (out) {
    // A folder given by the caller is used as it is, without a subfolder named after the plan.
    folder = *out;
  } else {
    // The studio's own plans folder, never reached through a link.
    Result<Path> plans = fs::own_folder(project / "bounces", "plans");
    if (!plans) return std::move(plans).error();
    // The plan's name is free text, so it is reduced to a slug before it becomes a folder name.
    folder = *plans / text::slugify(check.plan->name);
  }
  if (Status made = fs::create_folders(folder); !made) {
    return fs::save_failure(project, folder, std::move(made).error(), fs::FileUse::write);
  }
  const PassRun run{*session, *check.plan, folder};
  for (std::size_t i = 0; i < check.plan->passes.size(); ++i) {
    // Passes run one at a time, and the first failure skips the rest.
    if (Status rendered = render_pass(run, check.plan->passes[i], i + 1, stream); !rendered) return rendered;
  }
  return ok_status();
}

}  // namespace sorvani::app
