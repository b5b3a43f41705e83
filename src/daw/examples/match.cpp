// Matching a range of the song heard through one target against a part of
// a sound example: both measured, inserts proposed, and four audition files
// written for the producer to compare.

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/fs/fresh_folder.h"
#include "base/fs/own_folder.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/audio/block_crew.h"
#include "daw/audio/wav.h"
#include "daw/examples/pick.h"
#include "daw/examples/propose.h"
#include "daw/examples/scoring.h"
#include "daw/examples/service.h"
#include "daw/project/session_copies.h"
#include "daw/project/session_file.h"
#include "daw/render/audition.h"
#include "records/session.h"

namespace sorvani::examples {
namespace {

// Solo set on the target's strip; the message when the target names none.
Result<void> solo_target(Session& session, const std::string& target) {
  if (target.starts_with("track:")) {
    const std::string id = target.substr(6);
    for (Track& track : session.tracks) {
      if (track.id == id) {
        track.strip.solo = true;
        return {};
      }
    }
    return Error("no track " + id);
  }
  if (target.starts_with("bus:")) {
    const std::string id = target.substr(4);
    for (Bus& bus : session.buses) {
      if (bus.id == id) {
        bus.strip.solo = true;
        return {};
      }
    }
    return Error("no bus " + id);
  }
  if (target == "master") return {};
  return Error(target + ": a target is track:<id>, bus:<id> or master");
}

std::vector<float> example_excerpt(const StereoAudio& audio, double start, double end) {
  const std::uint64_t n = audio.samples.size() / 2;
  const std::uint64_t e = std::min(seconds_to_frame(end, audio.sample_rate), n);
  const std::uint64_t s = std::min(seconds_to_frame(start, audio.sample_rate), e);
  return std::vector<float>(audio.samples.begin() + static_cast<std::ptrdiff_t>(2 * s),
                            audio.samples.begin() + static_cast<std::ptrdiff_t>(2 * e));
}

// The four files go into a fresh folder beside the audition folder, which
// then takes its place in one step (fs::FreshFolder): a failed write never
// leaves the last match half gone, and matches of one example take turns.
// Each file is written as soon as its audio is ready (on the match's crew
// or its own thread), so the first two are on disk while the others still
// render. A render that throws leaves no half-written folder behind.
class AuditionWrite {
 public:
  static constexpr std::size_t kFiles = 4;

  AuditionWrite(Path project, Path folder) : project_(std::move(project)), folder_(std::move(folder)) {}
  AuditionWrite(const AuditionWrite&) = delete;
  AuditionWrite& operator=(const AuditionWrite&) = delete;

  // Waits for the folder's turn.
  Status begin() {
    // The plans folder is the studio's own: never reached through a link.
    Result<Path> plans = fs::own_folder(folder_.parent_path().parent_path(), folder_.parent_path().filename());
    if (!plans) return fs::save_failure(project_, folder_.parent_path(), std::move(plans).error(), fs::FileUse::write);
    Result<fs::FreshFolder> fresh = fs::FreshFolder::begin(folder_);
    if (!fresh) return fs::save_failure(project_, folder_, std::move(fresh).error(), fs::FileUse::write);
    fresh_.emplace(std::move(fresh).value());
    return {};
  }

  // File `index` of the four; each is written by one thread, any thread.
  // A failure is told for the file in the audition folder, where the
  // producer will look for it.
  void write(std::size_t index, const std::string& name, std::uint32_t rate,
             const std::vector<float>& samples) {
    Status written = audio::write_wav_file((fresh_->path() / name).string(), rate, samples);
    if (!written) written = fresh_->told(project_, name, std::move(written).error());
    written_[index] = std::move(written);
  }

  // The first failure in the order of the files, as writing them one by one
  // would have met it; otherwise the fresh folder takes the old one's place.
  Status finish() {
    for (Status& status : written_) {
      if (!status) return std::move(status);
    }
    if (Status replaced = fresh_->replace_target(); !replaced) {
      return fresh_->told(project_, {}, std::move(replaced).error());
    }
    return {};
  }

 private:
  Path project_;
  Path folder_;
  std::optional<fs::FreshFolder> fresh_;
  std::array<Status, kFiles> written_;
};

json::Value audition_value(const MatchInputs& in, const std::string& folder,
                           const std::string& label) {
  const render::AuditionRange range{in.from, in.to, folder};
  json::Value::Array passes;
  passes.push_back(render::audition_pass_value(range, 0, "the reference: " + label, "1-reference.wav"));
  passes.push_back(render::audition_pass_value(range, 1, "yours as it is", "2-before.wav"));
  passes.push_back(render::audition_pass_value(range, 2, "yours with the proposal", "3-after.wav"));
  passes.push_back(
      render::audition_pass_value(range, 3, "the whole mix with the proposal", "4-mix-after.wav"));
  json::Value::Object audition;
  audition.emplace("name", json::Value(in.target + " against " + label));
  audition.emplace("notes", json::Value(json::Value::Array{}));
  audition.emplace("passes", json::Value(std::move(passes)));
  audition.emplace("seconds", json::Value(0));
  audition.emplace("slug", json::Value(folder));
  return json::Value(std::move(audition));
}

bool region_is_alone(const Notes& notes, const Pick& pick) {
  if (!pick.region) return false;
  const Region* region = find_region(notes, *pick.region);
  return region && (region->alone || region->label.find("alone") != std::string::npos);
}

}  // namespace

std::string song_time_text(double seconds) {
  const double m = std::floor(seconds / 60.0);
  const double s = seconds - 60.0 * m;
  const double w = std::round(s);
  char buffer[64];
  if (std::fabs(s - w) < 1e-6) {
    std::snprintf(buffer, sizeof buffer, "%.0f:%02.0f", m, w);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f:%04.1f", m, s);
  }
  return buffer;
}

Result<json::Value> run_match(const MatchInputs& in, const Session& session) {
  const std::string& slug = in.example.slug;
  const std::string folder_name = "match-" + slug;
  const Path folder = in.project / "bounces" / "plans" / folder_name;
  auto picked = resolve_example_pick(in.example.notes, in.pick);
  if (!picked) return picked.error();
  Result<Path> cache = decoded_example_file(in.project, slug);
  if (!cache) return std::move(cache).error();
  auto example = read_wav_f32(cache->string());
  if (!example) return example.error();
  Session solo = project::clone_session(session);
  if (auto soloed = solo_target(solo, in.target); !soloed) return soloed.error();
  AuditionWrite audition(in.project, folder);
  SoundProfile reference;
  Result<std::vector<float>> mix_after = std::vector<float>();
  // Made after the results its tasks fill; a guard keeps the rest they
  // touch alive until each round is done.
  audio::BlockCrew crew(audio::crew_size(2));
  const std::uint32_t rate = session.sample_rate;
  std::vector<float> before;
  {
    // The example is measured while the song renders.
    crew.start_tasks({[&] {
      reference = compute_third_octave_profile(example->samples, example->sample_rate, picked->spans);
    }});
    const audio::RoundGuard measuring(crew);
    Result<std::vector<float>> rendered = render_session_seconds(solo, in.from, in.to);
    if (Status measured = crew.finish(); !measured) return measured.error();
    if (!rendered) return std::move(rendered).error();
    before = std::move(rendered).value();
  }
  const double d = in.to - in.from;

  std::vector<std::string> notes;
  Spans song_spans{{0.0, d}};
  if (in.pick.hits) {
    std::vector<Hit> kept;
    for (Hit& hit : detect_drum_hits(before, rate, 0.0, d)) {
      if (hit.label == *in.pick.hits) kept.push_back(std::move(hit));
    }
    if (kept.empty()) {
      notes.push_back("no " + *in.pick.hits + " hits were found in your part, so all of it was compared");
    } else {
      notes.push_back(text::counted(kept.size(), *in.pick.hits + " hit") + " found in your part");
      song_spans = hit_spans(kept, *in.pick.hits, std::nullopt);
    }
  }
  const SoundProfile target = compute_third_octave_profile(before, rate, song_spans);
  if (target.rms_db < -80) {
    return Error(in.target + " is silent between " + song_time_text(in.from) + " and " +
                 song_time_text(in.to) + ": choose where it plays");
  }
  if (!in.pick.hits && !region_is_alone(in.example.notes, in.pick)) {
    notes.push_back(
        "the reference region is a full mix, so its shape is the whole mix's, not one part's; a "
        "region where the part plays alone, or its hits, compare more closely");
  }
  Proposal proposal = propose_inserts(reference, target, rate);
  for (std::string& note : proposal.notes) notes.push_back(std::move(note));

  json::Value::Array ops;
  for (const Insert& insert : proposal.inserts) {
    json::Value::Object op;
    op.emplace("effect", to_json_value(insert));
    op.emplace("op", json::Value("insert"));
    op.emplace("target", json::Value(in.target));
    ops.emplace_back(std::move(op));
  }

  // The two renders with the proposal do not depend on each other: the
  // whole mix renders on the crew meanwhile, and the first two files are
  // written beside it.
  const Session mix_session = project::session_for_target(session, in.target, proposal.inserts);
  const std::vector<float> excerpt = example_excerpt(*example, picked->start, picked->end);
  if (Status begun = audition.begin(); !begun) return begun.error();
  SoundProfile after_profile;
  {
    crew.start_tasks({[&] { mix_after = render_session_seconds(mix_session, in.from, in.to); },
                      [&] {
                        audition.write(0, "1-reference.wav", example->sample_rate, excerpt);
                        audition.write(1, "2-before.wav", rate, before);
                      }});
    const audio::RoundGuard mixing(crew);
    const Session after_session = project::session_for_target(solo, in.target, proposal.inserts);
    Result<std::vector<float>> after = render_session_seconds(after_session, in.from, in.to);
    if (Status mixed = crew.finish(); !mixed) return mixed.error();
    // What the proposal makes is heard whole, or not proposed.
    for (const Result<std::vector<float>>* rendered : {&after, &mix_after}) {
      if (!*rendered) return Error("with the proposal: " + rendered->error().message);
    }
    audition.write(2, "3-after.wav", rate, *after);
    after_profile = compute_third_octave_profile(*after, rate, song_spans);
  }
  audition.write(3, "4-mix-after.wav", rate, *mix_after);
  if (Status written = audition.finish(); !written) return written.error();

  json::Value::Array note_values;
  for (std::string& note : notes) note_values.emplace_back(std::move(note));
  json::Value::Object reply;
  reply.emplace("after", level_stats_to_value(after_profile));
  reply.emplace("audition", audition_value(in, folder_name, picked->label));
  reply.emplace("bands", band_centres_value());
  reply.emplace("before", level_stats_to_value(target));
  reply.emplace("distance_after", json::Value(profile_distance_db(after_profile.bands, reference.bands)));
  reply.emplace("distance_before", json::Value(profile_distance_db(target.bands, reference.bands)));
  reply.emplace("example", json::Value(slug));
  reply.emplace("from", json::Value(in.from));
  reply.emplace("notes", json::Value(std::move(note_values)));
  reply.emplace("ops", json::Value(std::move(ops)));
  reply.emplace("reference", level_stats_to_value(reference));
  reply.emplace("seconds", json::Value(0.0));
  reply.emplace("target", json::Value(in.target));
  reply.emplace("to", json::Value(in.to));
  reply.emplace("what", json::Value(picked->label));
  return json::Value(std::move(reply));
}

}  // namespace sorvani::examples
