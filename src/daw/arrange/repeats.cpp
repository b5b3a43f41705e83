#include "daw/arrange/repeats.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "records/session.h"

namespace sorvani::arrange {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool sounds(const StemTables& t, std::size_t stem, std::uint64_t bar) {
  return stem < t.sounding.size() && bar < t.sounding[stem].size() && t.sounding[stem][bar];
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

void list_in_bars(const RepeatRun& run, std::size_t stem, StemTables& t) {
  for (std::uint64_t i = 0; i < run.length; ++i) {
    if (!sounds(t, stem, run.source + i)) continue;
    const std::uint64_t bar = run.record + i;
    if (bar >= t.song_bars || bar >= t.bar_stems->size()) continue;
    std::vector<std::uint32_t>& listed = (*t.bar_stems)[bar];
    const auto index = static_cast<std::uint32_t>(stem);
    if (std::find(listed.begin(), listed.end(), index) == listed.end()) listed.push_back(index);
  }
}

void merge_into(Repeat& p, const Repeat& x) {
  const double p_bars = static_cast<double>(p.record_bars.second) - p.record_bars.first;
  const double x_bars = static_cast<double>(x.record_bars.second) - x.record_bars.first;
  const double all = static_cast<double>(x.record_bars.second) - p.record_bars.first;
  p.fit = (p.fit * p_bars + x.fit * x_bars) / all;
  p.record_bars.second = x.record_bars.second;
  for (const std::string& id : x.present) {
    if (!contains(p.present, id)) p.present.push_back(id);
  }
  std::erase_if(p.absent, [&](const std::string& id) { return !contains(x.absent, id); });
  for (const std::string& id : x.undetermined) {
    if (!contains(p.undetermined, id) && !contains(p.present, id) && !contains(p.absent, id)) {
      p.undetermined.push_back(id);
    }
  }
  for (const std::string& id : x.placed) {
    if (!contains(p.placed, id)) p.placed.push_back(id);
  }
  std::erase_if(p.undetermined, [&](const std::string& id) { return contains(p.present, id); });
}

}  // namespace

void place_stem_clips(const RepeatRun& run, const StemExtent& track, const BarFlags& sounding,
                      double bar_frames, std::vector<Clip>& clips) {
  const auto sounds_at = [&](std::uint64_t bar) { return bar < sounding.size() && sounding[bar]; };
  const std::uint64_t o = track.offset;
  const std::uint64_t file_end = track.frames > UINT64_MAX - o ? UINT64_MAX : o + track.frames;
  std::uint64_t i = 0;
  while (i < run.length) {
    if (!sounds_at(run.source + i)) {
      ++i;
      continue;
    }
    const std::uint64_t i0 = i;
    std::uint64_t i1 = i0;
    while (i1 < run.length && sounds_at(run.source + i1)) ++i1;
    const std::uint64_t a = round_frame(static_cast<double>(run.source + i0) * bar_frames);
    const std::uint64_t b = round_frame(static_cast<double>(run.source + i1) * bar_frames);
    const std::uint64_t lo = std::max(a, o);
    const std::uint64_t hi = std::min(b, file_end);
    if (hi > lo) {
      const std::uint64_t start =
          round_frame(static_cast<double>(run.record + i0) * bar_frames) + (lo - a);
      add_or_join_clip(clips, Clip{start, lo - o, hi - lo});
    }
    i = i1;
  }
}

void add_or_join_clip(std::vector<Clip>& clips, const Clip& clip) {
  if (!clips.empty()) {
    Clip& last = clips.back();
    if (distance(clip.start, last.start + last.length) <= 2 &&
        distance(clip.source, last.source + last.length) <= 2) {
      const std::uint64_t end = clip.start + clip.length;
      last.length = end > last.start ? end - last.start : 0;
      return;
    }
  }
  clips.push_back(clip);
}

Repeat place_repeat(const RepeatRun& run, StemTables& t) {
  std::vector<std::size_t> source_stems;
  for (std::size_t stem = 0; stem < t.sounding.size() && stem < t.tracks.size(); ++stem) {
    for (std::uint64_t i = 0; i < run.length; ++i) {
      if (sounds(t, stem, run.source + i)) {
        source_stems.push_back(stem);
        break;
      }
    }
  }
  std::vector<BarPair> repeat_pairs, source_pairs;
  for (std::uint64_t i = 0; i < run.length; ++i) {
    repeat_pairs.push_back({run.record + i, run.source + i});
    source_pairs.push_back({run.source + i, run.source + i});
  }
  const MixFit repeat_fit = nonnegative_fit(
      mix_normal_equations(t.signals, t.record, source_stems, repeat_pairs, t.bar_frames));
  const NormalEquations source_system =
      mix_normal_equations(t.signals, t.record, source_stems, source_pairs, t.bar_frames);
  const MixFit source_fit = nonnegative_fit(source_system);

  Repeat repeat;
  repeat.record_bars = {static_cast<std::uint32_t>(run.record),
                        static_cast<std::uint32_t>(run.record + run.length)};
  repeat.source_bars = {static_cast<std::uint32_t>(run.source),
                        static_cast<std::uint32_t>(run.source + run.length)};
  repeat.fit = repeat_fit.fit;
  std::vector<std::size_t> present, undetermined;
  std::vector<const std::string*> present_buses, absent_buses;
  for (std::size_t p = 0; p < source_stems.size(); ++p) {
    const Track& track = t.tracks[source_stems[p]];
    const double drop = source_fit.fit - fit_without_stem(source_system, p);
    const double source_gain = source_fit.gains[p];
    if (drop >= 0.001 && source_gain > 0.0) {
      if (repeat_fit.gains[p] >= 0.25 * source_gain) {
        present.push_back(source_stems[p]);
        present_buses.push_back(&track.bus);
        repeat.present.push_back(track.id);
      } else {
        absent_buses.push_back(&track.bus);
        repeat.absent.push_back(track.id);
      }
    } else {
      undetermined.push_back(source_stems[p]);
      repeat.undetermined.push_back(track.id);
    }
  }
  const auto on_bus = [](const std::vector<const std::string*>& buses, const std::string& bus) {
    return std::any_of(buses.begin(), buses.end(), [&](const std::string* b) { return *b == bus; });
  };
  std::vector<std::size_t> placed = present;
  for (std::size_t stem : undetermined) {
    const std::string& bus = t.tracks[stem].bus;
    if (on_bus(present_buses, bus) && !on_bus(absent_buses, bus)) placed.push_back(stem);
  }
  for (std::size_t stem : placed) {
    repeat.placed.push_back(t.tracks[stem].id);
    const StemExtent extent{t.tracks[stem].offset, t.tracks[stem].frames};
    place_stem_clips(run, extent, t.sounding[stem], t.bar_frames, (*t.clips)[stem]);
  }
  for (std::size_t stem : placed) list_in_bars(run, stem, t);
  return repeat;
}

std::vector<Repeat> merge_repeats(std::vector<Repeat> repeats) {
  std::vector<Repeat> merged;
  for (Repeat& x : repeats) {
    if (!merged.empty()) {
      Repeat& p = merged.back();
      if (p.record_bars.second == x.record_bars.first && p.source_bars == x.source_bars) {
        merge_into(p, x);
        continue;
      }
    }
    merged.push_back(std::move(x));
  }
  return merged;
}

}  // namespace sorvani::arrange
