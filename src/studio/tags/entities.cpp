#include "studio/tags/entities.h"

#include "records/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "daw/arrange/arrangement_file.h"
#include "records/session_timing.h"
#include "studio/tags/bars.h"
#include "studio/tags/words.h"

namespace sorvani::tags {
namespace {

constexpr float kLevelFloorDb = -150.0f;

// A clip's place on the bar grid.
struct ClipBars {
  Clip clip;
  std::uint32_t start = 0;    // floor(start / F + 0.001)
  std::uint32_t raw_end = 0;  // ceil(end / F)
};

struct TrackClips {
  std::vector<ClipBars> clips;  // in time order; one whole-file clip when none
  std::uint32_t end = 0;        // largest raw end
};

// What one call works out once and every entity reads.
struct EntityContext {
  const Session& session;
  const Arrangement& arrangement;
  double bar_frames = 0.0;
  std::uint32_t song_bars = 1;
  float record_level = kLevelFloorDb;
  float stem_level = kLevelFloorDb;
  std::unordered_map<std::string_view, const std::vector<BarStats>*> stems;
  std::vector<TrackClips> track_clips;  // by session track
};

float loudest_bar(std::span<const BarStats> bars, float level) {
  for (const BarStats& bar : bars) {
    if (!std::isnan(bar.rms_db)) level = std::max(level, bar.rms_db);
  }
  return level;
}

TrackClips clips_on_bars(const Track& track, double bar_frames) {
  TrackClips out;
  for (const Clip& clip : track_clips_sorted(track)) {
    const double start = static_cast<double>(clip.start);
    const double end = start + static_cast<double>(clip.length);
    ClipBars bars{clip, saturated_bar(std::floor(start / bar_frames + 0.001)),
                  saturated_bar(std::ceil(end / bar_frames))};
    out.end = std::max(out.end, bars.raw_end);
    out.clips.push_back(bars);
  }
  return out;
}

EntityContext make_context(const Session& session, const Arrangement& arrangement) {
  EntityContext context{session, arrangement, 0.0, 1, kLevelFloorDb, kLevelFloorDb, {}, {}};
  const double tempo = session.tempo >= 1.0 ? session.tempo : 1.0;  // NaN counts as 1 too
  context.bar_frames = static_cast<double>(session.sample_rate) * 240.0 / tempo;
  context.song_bars = std::max<std::uint32_t>(arrangement.song_bars, 1);
  context.record_level = loudest_bar(arrangement.reference, kLevelFloorDb);
  for (const StemStats& stem : arrangement.stems) {
    context.stem_level = loudest_bar(stem.second, context.stem_level);
    context.stems[stem.first] = &stem.second;  // the later of two namesakes counts
  }
  for (const Track& track : session.tracks) {
    context.track_clips.push_back(clips_on_bars(track, context.bar_frames));
  }
  return context;
}

void append_words(std::vector<std::string>& words, std::string_view name) {
  for (std::string& word : words_of(name)) words.push_back(std::move(word));
}

void append_all(std::vector<std::string>& words, std::vector<std::string> more) {
  for (std::string& word : more) words.push_back(std::move(word));
}

const std::vector<BarStats>* stem_of(const EntityContext& context, const Track& track) {
  const auto found = context.stems.find(track.id);
  return found == context.stems.end() ? nullptr : found->second;
}

// The first repeat of the record that holds the bar.
const Repeat* repeat_at(const Arrangement& arrangement, std::uint32_t bar) {
  for (const Repeat& repeat : arrangement.repeats) {
    if (repeat.record_bars.first <= bar && bar < repeat.record_bars.second) return &repeat;
  }
  return nullptr;
}

Entity bus_entity(const EntityContext& context, const Bus& bus) {
  Entity entity{"bus:" + bus.id, "bus", bus.name + " bus", std::nullopt, bus.id,
                0, context.song_bars, {"bus", bus.id, "group"}, {}, {}};
  for (const Track& track : context.session.tracks) {
    if (track.bus == bus.id) append_words(entity.words, track.name);
  }
  return entity;
}

constexpr std::string_view kOccurrences[] = {"first", "second", "third", "fourth", "fifth"};

// The players' buses, the occurrence among sections of its kind, its
// timbre on the record and the repeat it lies in.
void add_section_place(const EntityContext& context, const Section& section, Entity& entity) {
  std::set<std::string> buses;
  for (std::size_t t = 0; t < context.session.tracks.size(); ++t) {
    const auto& clips = context.track_clips[t].clips;
    const bool plays = std::any_of(clips.begin(), clips.end(), [&section](const ClipBars& c) {
      return c.start < section.end_bar && c.raw_end > section.start_bar;
    });
    if (plays) buses.insert(context.session.tracks[t].bus);
  }
  entity.words.insert(entity.words.end(), buses.begin(), buses.end());
  if (!buses.contains("drums")) entity.words.emplace_back("drumless");
  if (!buses.contains("bass")) entity.words.emplace_back("bassless");

  std::size_t earlier = 0;
  bool later_exists = false;
  for (const Section& other : context.session.sections) {
    if (other.kind != section.kind) continue;
    if (other.start_bar < section.start_bar) ++earlier;
    if (other.start_bar > section.start_bar) later_exists = true;
  }
  entity.words.emplace_back(earlier < 5 ? kOccurrences[earlier] : "later");
  if (!later_exists) entity.words.emplace_back("last");

  const auto& reference = context.arrangement.reference;
  const std::size_t end = std::min<std::size_t>(section.end_bar, reference.size());
  if (section.start_bar < end) {
    append_all(entity.words,
               timbre_words(std::span(reference).subspan(section.start_bar, end - section.start_bar),
                            context.record_level));
  }
  if (const Repeat* repeat = repeat_at(context.arrangement, section.start_bar)) {
    entity.words.emplace_back("repeat");
    entity.words.push_back("bars" + std::to_string(repeat->source_bars.first));
  }
}

Entity section_entity(const EntityContext& context, const Section& section) {
  Entity entity{"section:" + section.id, "section", section.name, std::nullopt, std::nullopt,
                section.start_bar, section.end_bar, {"section", section.kind, section.source},
                {}, {}};
  append_words(entity.words, section.name);
  add_section_place(context, section, entity);
  return entity;
}

Entity track_entity(const EntityContext& context, const Track& track, const TrackClips& clips) {
  Entity entity{"track:" + track.id, "track", track.name, track.id, track.bus,
                clips.clips.empty() ? 0 : clips.clips.front().start, clips.end,
                {"track", track.bus, track.role}, {}, {}};
  append_words(entity.words, track.name);
  if (const auto* stem = stem_of(context, track)) {
    append_all(entity.words, timbre_words(*stem, context.stem_level));
  }
  std::uint32_t covered = 0;  // wraps as the bar numbers do
  for (const ClipBars& clip : clips.clips) covered += clip.raw_end - clip.start;
  const double share = static_cast<double>(covered) / static_cast<double>(context.song_bars);
  if (share >= 0.6) {
    entity.words.emplace_back("constant");
  } else if (share <= 0.1) {
    entity.words.emplace_back("sparse");
  }
  if (clips.clips.size() == 1 && covered < 3) entity.words.emplace_back("oneshot");
  std::vector<std::string_view> names;
  for (const ClipBars& clip : clips.clips) {
    for (const Section* section :
         sections_overlapping(context.session.sections, clip.start, clip.raw_end)) {
      if (std::find(names.begin(), names.end(), section->name) == names.end()) {
        names.push_back(section->name);
      }
    }
  }
  for (std::string_view name : names) append_words(entity.words, name);
  return entity;
}

std::string clip_label(const Track& track, std::uint32_t start, std::uint32_t raw_end,
                       std::uint32_t end) {
  // U+00B7 between the name and the bars, U+2013 between the bars.
  if (raw_end > bar_after(start)) {
    return track.name + " \xC2\xB7 bars " + std::to_string(std::uint64_t{start} + 1) +
           "\xE2\x80\x93" + std::to_string(end);
  }
  return track.name + " \xC2\xB7 bar " + std::to_string(std::uint64_t{start} + 1);
}

void add_clip_entities(const EntityContext& context, const Track& track, const TrackClips& clips,
                       std::map<std::pair<std::string_view, std::uint32_t>, std::uint32_t>& counter,
                       std::vector<Entity>& out) {
  if (track.clips.empty()) return;
  const std::vector<BarStats>* stem = stem_of(context, track);
  const std::size_t count = clips.clips.size();
  for (std::size_t k = 0; k < count; ++k) {
    const ClipBars& clip = clips.clips[k];
    const std::uint32_t s = clip.start;
    const std::uint32_t e = std::max(clip.raw_end, bar_after(s));
    Entity entity{"", "clip", clip_label(track, s, clip.raw_end, e), track.id, track.bus, s, e,
                  {"clip", track.bus, track.role}, {}, {}};
    append_words(entity.words, track.name);
    if (stem) {
      const double source = static_cast<double>(track.offset) + static_cast<double>(clip.clip.source);
      const std::uint64_t b = saturated_bar(std::floor(source / context.bar_frames + 0.001));
      const std::uint64_t end = std::min<std::uint64_t>(b + (e - s), stem->size());
      const std::span<const BarStats> run =
          b < end ? std::span(*stem).subspan(b, end - b) : std::span<const BarStats>();
      append_all(entity.words, timbre_words(run, context.stem_level));
    }
    for (const Section* section : sections_overlapping(context.session.sections, s, e)) {
      entity.words.push_back(section->kind);
      append_words(entity.words, section->name);
    }
    if (k == 0) entity.words.emplace_back("first");
    if (count >= 2 && k == count - 1) entity.words.emplace_back("last");
    if (e - s < 2) entity.words.emplace_back("hit");
    if (const Repeat* repeat = repeat_at(context.arrangement, s)) {
      entity.words.emplace_back("repeat");
      const auto& undetermined = repeat->undetermined;
      if (std::find(undetermined.begin(), undetermined.end(), track.id) != undetermined.end()) {
        entity.words.emplace_back("unconfirmed");
      }
    }
    const std::uint32_t nth = ++counter[{track.id, s}];
    entity.id = "clip:" + track.id + "@" + std::to_string(s);
    if (nth >= 2) entity.id += "." + std::to_string(nth);
    out.push_back(std::move(entity));
  }
}

// Empty words and repeats go; the first of equal words stays in place.
void drop_repeated_words(Entity& entity) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& word : entity.words) {
    if (!word.empty() && seen.insert(word).second) kept.push_back(std::move(word));
  }
  entity.words = std::move(kept);
}

}  // namespace

std::vector<const Section*> sections_overlapping(const std::vector<Section>& sections,
                                                 std::uint32_t start_bar, std::uint32_t end_bar) {
  std::vector<const Section*> out;
  for (const Section& section : sections) {
    if (section.start_bar < end_bar && section.end_bar > start_bar) out.push_back(&section);
  }
  return out;
}

std::vector<std::string> timbre_words(std::span<const BarStats> bars, float reference_db) {
  double power = 0.0, low = 0.0, mid = 0.0, high = 0.0, centroid = 0.0, width = 0.0, crest = 0.0;
  std::size_t sounding = 0;
  for (const BarStats& bar : bars) {
    if (!(bar.rms_db > -60.0f)) continue;
    const double w = std::pow(10.0, static_cast<double>(bar.rms_db) / 10.0);
    power += w;
    low += w * bar.low;
    mid += w * bar.mid;
    high += w * bar.high;
    centroid += w * bar.centroid_hz;
    width += w * bar.width;
    crest += bar.crest_db;
    ++sounding;
  }
  if (sounding == 0) return {"silent"};
  const double p = std::max(power, 1e-30);
  low /= p;
  mid /= p;
  high /= p;
  centroid /= p;
  width /= p;
  crest /= static_cast<double>(sounding);
  const double level = 10.0 * std::log10(p / static_cast<double>(sounding)) - reference_db;

  std::vector<std::string> words;
  if (low >= 0.6 && centroid < 200.0) words.emplace_back("sub");
  if (low >= 0.35) words.emplace_back("low");
  if (mid >= 0.6) words.emplace_back("midrange");
  if (high >= 0.3 || centroid > 3500.0) {
    words.emplace_back("bright");
  } else if (low < 0.35 && centroid < 400.0) {
    words.emplace_back("dark");
  }
  if (crest >= 18.0) {
    words.emplace_back("percussive");
  } else if (crest >= 12.0) {
    words.emplace_back("punchy");
  } else if (crest < 9.0) {
    words.emplace_back("sustained");
  }
  if (width >= 0.3) {
    words.emplace_back("wide");
  } else if (width >= 0.08) {
    words.emplace_back("stereo");
  } else if (width < 0.03) {
    words.emplace_back("mono");
  }
  if (level > -6.0) {
    words.emplace_back("loud");
  } else if (level < -24.0) {
    words.emplace_back("quiet");
  }
  return words;
}

std::vector<Entity> project_entities(const Session& session, const Arrangement& arrangement) {
  const EntityContext context = make_context(session, arrangement);
  std::vector<Entity> entities;
  for (const Bus& bus : session.buses) entities.push_back(bus_entity(context, bus));
  for (const Section& section : session.sections) {
    entities.push_back(section_entity(context, section));
  }
  std::map<std::pair<std::string_view, std::uint32_t>, std::uint32_t> clip_counter;
  for (std::size_t t = 0; t < session.tracks.size(); ++t) {
    const Track& track = session.tracks[t];
    entities.push_back(track_entity(context, track, context.track_clips[t]));
    add_clip_entities(context, track, context.track_clips[t], clip_counter, entities);
  }
  for (Entity& entity : entities) drop_repeated_words(entity);
  return entities;
}

std::vector<Entity> project_entities_in(const std::filesystem::path& project,
                                        const Session& session) {
  const std::optional<Arrangement> arrangement = arrange::load_arrangement(project);
  return project_entities(session, arrangement ? *arrangement : Arrangement{});
}

}  // namespace sorvani::tags
