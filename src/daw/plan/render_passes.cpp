/*
 * Renders the passes of a compiled plan one after another into WAV files, measures each file, and
 * gathers the results into one JSON object that is both saved as plan.json and returned.
 * render_plan_passes drives the work: it begins a fresh folder, runs render_one_pass in plan
 * order, saves the account and only then swaps the folder into place. The passes share one notes
 * list, which grows as they run. The first failure ends the render, so later passes are not tried
 * and the swap is not reached.
 */
#include "daw/plan/render_passes.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs/fresh_folder.h"
#include "base/fs/own_folder.h"
#include "base/text/text.h"
#include "daw/audio/wav.h"
#include "daw/render/bounce.h"
#include "daw/project/documents.h"
#include "daw/render/session_render.h"
#include "lang/plan/pass_lines.h"
#include "lang/plan/pass_session.h"
#include "integrations/loudness/measure.h"
#include "records/render_report.h"

namespace sorvani::plan {
namespace {

// Matched as whole text against Measurement::channel. The size is written out, so a ninth key
// needs the 8 raised, and a removed key needs it lowered or an empty key stays in the array.
constexpr std::array<std::string_view, 8> kKeptPassFigures = {
    "loudness.integrated", "loudness.short_term_max", "loudness.true_peak", "level.peak",
    "level.crest",         "spectrum.centroid",       "spectrum.low_ratio", "stereo.correlation",
};

json::Value strings_value(const std::vector<std::string>& texts) {
  json::Value::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(text);
  return json::Value(std::move(items));
}

json::Value change_texts(const PlanPass& pass) {
  std::vector<std::string> texts;
  texts.reserve(pass.changes.size());
  for (const PlanChange& change : pass.changes) texts.push_back(change.text);
  return strings_value(texts);
}

json::Value rendering_event(const PlanPass& pass, std::size_t index, std::size_t of) {
  json::Value::Object event;
  event.emplace("kind", json::Value("plan"));
  event.emplace("name", json::Value(pass.name));
  event.emplace("of", json::Value(of));
  // Counts from zero: the second of three passes is told as pass 1 of 3.
  event.emplace("pass", json::Value(index));
  event.emplace("state", json::Value("rendering"));
  return json::Value(std::move(event));
}

struct PassPlace {
  // Counts from zero and goes into the JSON that way, while file names and failure texts add one:
  // index 1 is pass-2.wav.
  std::size_t index = 0;
  std::string file;     // pass-<n>.wav
  std::string summary;  // its line of describe_plan_passes
};

json::Value pass_value(const PlanPass& pass, const PassPlace& place, const std::string& slug,
                       const std::vector<Measurement>& kept) {
  json::Value::Object value;
  value.emplace("changes", change_texts(pass));
  value.emplace("end", json::Value(pass.end));
  value.emplace("index", json::Value(place.index));
  value.emplace("measurements", to_json_value(kept));
  value.emplace("name", json::Value(pass.name));
  value.emplace("play", json::Value(pass.play));
  value.emplace("start", json::Value(pass.start));
  value.emplace("summary", json::Value(place.summary));
  // Built from the slug and the file name, not from the fresh folder the file lies in at this
  // moment, so it names the place the pass has after the swap.
  value.emplace("url", json::Value(fmt::format("/media/plan/{}/{}", slug, place.file)));
  return json::Value(std::move(value));
}

// "pass 2 \"drums down\": <why>", for a pass that rendered nothing to keep.
std::string pass_failure(const PlanPass& pass, const PassPlace& place, const std::string& why) {
  return fmt::format("pass {} \"{}\": {}", place.index + 1, pass.name, why);
}

// Renders, writes and measures one pass into `folder`; its notes join
// `notes`. The pass's session and audio are gone when this returns.
Result<json::Value> render_one_pass(const PlanRenderJob& job, const PlanPass& pass, const PassPlace& place,
                                    const std::filesystem::path& folder, const std::string& slug,
                                    std::vector<std::string>& notes) {
  const double rate = job.session->sample_rate;
  const std::filesystem::path file = folder / place.file;
  {
    // This block ends the life of the changed session and the rendered samples before measuring
    // starts, so a long pass is not held in memory while its file is read back.
    const Session heard = plan_pass_session(*job.session, pass.changes);
    render::RenderOutput output =
        render::render_session(heard, seconds_to_frame(pass.start, rate), seconds_to_frame(pass.end, rate),
                               seconds_to_frame(job.plan.preroll, rate), job.threads);
    // Notes are taken before the failure check, yet they reach plan.json only if every pass
    // succeeds.
    for (std::string& note : output.notes) notes.push_back(std::move(note));
    if (output.failure) return Error(pass_failure(pass, place, *output.failure));
    if (Status written = audio::write_wav_file(file.string(), job.session->sample_rate, output.samples);
        !written) {
      return std::move(written).error();
    }
  }
  loudness::MeasureOptions options;
  options.threads = static_cast<unsigned>(job.threads);
  // The figures come from the file on disk, so they describe what was written and not the samples
  // in memory.
  const loudness::MeasuredFile measured = loudness::measure_audio_file(file.string(), options);
  if (measured.error) return Error(pass_failure(pass, place, *measured.error));
  return pass_value(pass, place, slug, kept_pass_measurements(measured.measurements));
}

json::Value plan_object(const PlanRenderJob& job, const std::string& slug, json::Value::Array passes,
                        const std::vector<std::string>& notes) {
  json::Value::Object plan;
  plan.emplace("diagnostics", to_json_value(job.diagnostics));
  plan.emplace("name", json::Value(job.plan.name));
  plan.emplace("notes", strings_value(notes));
  plan.emplace("passes", json::Value(std::move(passes)));
  plan.emplace("slug", json::Value(slug));
  return json::Value(std::move(plan));
}

}  // namespace

// Walks the measurements outside and the keys inside, so the result keeps the order of the input
// and not that of the key list. A key with no measurement is simply absent, and two measurements
// of one key are both kept.
std::vector<Measurement> kept_pass_measurements(const std::vector<Measurement>& all) {
  std::vector<Measurement> kept;
  for (const Measurement& m : all) {
    for (std::string_view key : kKeptPassFigures) {
      if (m.channel == key) {
        kept.push_back(m);
        break;
      }
    }
  }
  return kept;
}

Result<json::Value> render_plan_passes(PlanRenderJob job) {
  // Settled once here, so that rendering and measuring get the same number in each pass.
  if (job.threads == 0) job.threads = render::render_thread_count();
  // Plans whose names give the same slug share one folder, and the later render replaces the
  // earlier.
  const std::string slug = text::slugify(job.plan.name);
  Result<std::filesystem::path> plans = fs::own_folder(job.project / "bounces", "plans");
  if (!plans) return fs::save_failure(job.project, job.project / "bounces" / "plans", std::move(plans).error(),
                                      fs::FileUse::write)
                   .or_kind(ErrorKind::internal);
  const std::filesystem::path target = *plans / slug;
  // Begun before the first pass, so a folder that cannot be made costs no rendering.
  Result<fs::FreshFolder> folder = fs::FreshFolder::begin(target);
  if (!folder) {
    return fs::save_failure(job.project, target, std::move(folder).error(), fs::FileUse::write)
        .or_kind(ErrorKind::internal);
  }
  const std::vector<std::string> summaries = describe_plan_passes(job.plan.passes, *job.session);
  const std::size_t count = job.plan.passes.size();
  json::Value::Array passes;
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < count; ++i) {
    const PlanPass& pass = job.plan.passes[i];
    if (job.publish) job.publish(rendering_event(pass, i, count));
    // If there are fewer summary lines than passes, the rest get an empty summary instead of a
    // read past the end.
    const PassPlace place{i, fmt::format("pass-{}.wav", i + 1), i < summaries.size() ? summaries[i] : std::string()};
    Result<json::Value> value = render_one_pass(job, pass, place, folder->path(), slug, notes);
    // Told for the plan's folder, where the producer will look for the file.
    if (!value) return folder->told(job.project, place.file, std::move(value).error()).or_kind(ErrorKind::internal);
    passes.push_back(std::move(*value));
  }
  json::Value plan = plan_object(job, slug, std::move(passes), notes);
  // The account is part of the render: without it the folder would hold
  // passes nobody can list, so a plan.json that cannot be written fails
  // the render and the last good one stays.
  if (auto saved = project::plan_account_store().save(folder->path() / "plan.json", plan)) {
    // save hands back an error or nothing, so here a filled result is the failure, the reverse of
    // the Status check below.
    return folder->told(job.project, "plan.json", Error(saved->message)).or_kind(ErrorKind::internal);
  }
  if (Status replaced = folder->replace_target(); !replaced) {
    return folder->told(job.project, {}, std::move(replaced).error()).or_kind(ErrorKind::internal);
  }
  return plan;
}

}  // namespace sorvani::plan
