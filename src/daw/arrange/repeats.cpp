#include "daw/arrange/repeats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "daw/arrange/likeness.h"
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

bool diverges(const StemTables& t, std::uint64_t bar) {
  return bar < t.diverging.size() && t.diverging[bar];
}

// The system that tells how the stems play in the source bars themselves:
// against the record where it plays them, and against their own sum where
// the record plays something else at them (the stems are the record's
// parts, so there they stand for it at their own gains).
NormalEquations source_equations(const StemTables& t, std::span<const std::size_t> stems,
                                 std::span<const BarPair> own, std::span<const BarPair> diverging,
                                 bool by_likeness) {
  if (by_likeness) {
    // The stems' own bars as they sound, beside the record or their sum.
    std::vector<std::pair<std::uint64_t, std::int64_t>> record_bars, sum_bars;
    for (const BarPair& pair : own) record_bars.emplace_back(pair.source, 0);
    for (const BarPair& pair : diverging) sum_bars.emplace_back(pair.source, 0);
    NormalEquations system = t.likeness->equations(stems, record_bars);
    if (sum_bars.empty()) return system;
    const NormalEquations more = t.likeness->equations(stems, sum_bars, true);
    for (std::size_t k = 0; k < system.a.size(); ++k) system.a[k] += more.a[k];
    for (std::size_t k = 0; k < system.b.size(); ++k) system.b[k] += more.b[k];
    system.e += more.e;
    return system;
  }
  NormalEquations system = mix_normal_equations(t.signals, t.record, stems, own, t.bar_frames);
  if (diverging.empty()) return system;
  const NormalEquations more = mix_normal_equations(t.signals, t.stem_mix, stems, diverging, t.bar_frames);
  for (std::size_t k = 0; k < system.a.size(); ++k) system.a[k] += more.a[k];
  for (std::size_t k = 0; k < system.b.size(); ++k) system.b[k] += more.b[k];
  system.e += more.e;
  return system;
}

// The record does not play the stems' own sound where a repeat lies: their
// clips are cut there and the bars inside the stems list no stem until the
// repeat's placed stems are added.
void take_out_own_sound(const RepeatRun& run, const RunEdges& edges, StemTables& t) {
  // A repeat that plays on to the record's end leaves nothing of the
  // stems' own after it: the record holds no more.
  const std::uint64_t to = edges.end >= t.record_end && t.record_end > 0 ? ~std::uint64_t{0} : edges.end;
  for (std::vector<Clip>& clips : *t.clips) cut_clips(clips, edges.start, to);
  const std::uint64_t end = std::min<std::uint64_t>(
      {run.record + run.length, t.stem_bars, static_cast<std::uint64_t>(t.bar_stems->size())});
  for (std::uint64_t bar = run.record; bar < end; ++bar) (*t.bar_stems)[bar].clear();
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

// The stems, ascending, that sound in at least one of the run's source
// bars (off the grid, the bars its source frames touch).
std::vector<std::size_t> stems_in_source(const RepeatRun& run, const StemTables& t) {
  const auto [first, end] = touched_source_bars(run, t.bar_frames);
  std::vector<std::size_t> stems;
  for (std::size_t stem = 0; stem < t.sounding.size() && stem < t.tracks.size(); ++stem) {
    for (std::uint64_t bar = first; bar < end; ++bar) {
      if (sounds(t, stem, bar)) {
        stems.push_back(stem);
        break;
      }
    }
  }
  return stems;
}

// The record bars of a run off the grid, each with the lag it plays its
// stems at.
std::vector<LaggedBar> lagged_bars(const RepeatRun& run) {
  std::vector<LaggedBar> bars;
  for (std::uint64_t i = 0; i < run.length; ++i) bars.push_back({run.record + i, *run.lag});
  return bars;
}

std::int64_t lag_of(const RepeatRun& run, double bar_frames) {
  return run.lag.value_or(grid_lag(run.record, run.source, bar_frames));
}

// The system of the run's record bars against the stems where it plays
// them.
NormalEquations repeat_equations(const RepeatRun& run, const StemTables& t, std::span<const std::size_t> stems) {
  if (matched_by_likeness(run, t)) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> bars;
    for (std::uint64_t i = 0; i < run.length; ++i) bars.emplace_back(run.record + i, lag_of(run, t.bar_frames));
    return t.likeness->equations(stems, bars);
  }
  if (off_grid(run, t.bar_frames)) {
    return lagged_normal_equations(t.signals, t.record, stems, lagged_bars(run), t.bar_frames);
  }
  std::vector<BarPair> pairs;
  for (std::uint64_t i = 0; i < run.length; ++i) pairs.push_back({run.record + i, run.source + i});
  return mix_normal_equations(t.signals, t.record, stems, pairs, t.bar_frames);
}

}  // namespace

std::size_t place_stem_clips(const RepeatRun& run, const RunEdges& edges, const StemExtent& track,
                             const BarFlags& sounding, double bar_frames, std::vector<Clip>& clips) {
  const auto source_bar = [&](std::int64_t i) { return static_cast<std::int64_t>(run.source) + i; };
  const auto sounds_at = [&](std::int64_t i) {
    const std::int64_t bar = source_bar(i);
    return bar >= 0 && static_cast<std::uint64_t>(bar) < sounding.size() && sounding[static_cast<std::size_t>(bar)];
  };
  const auto frame_of = [&](std::int64_t i) { return round_frame(static_cast<double>(source_bar(i)) * bar_frames); };
  const RunEdges grid = grid_edges(run, bar_frames);
  // One shift for the whole repeat: the record plays it as one piece, so
  // every clip of it keeps the same distance to the stems.
  const std::int64_t shift = edges.shift;
  const auto in_source = [&](std::uint64_t record_frame) {
    const std::int64_t at = static_cast<std::int64_t>(record_frame) - shift;
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
  };
  const std::uint64_t o = track.offset;
  const std::uint64_t file_end = track.frames > UINT64_MAX - o ? UINT64_MAX : o + track.frames;
  const auto length = static_cast<std::int64_t>(run.length);
  // Where an edge or a shift by part of a bar takes the repeat's source
  // frames into the bars before its first source bar or past its last,
  // those bars are walked too.
  const std::uint64_t from = in_source(edges.start);
  const std::uint64_t to = in_source(edges.end);
  // (A shift of whole bars puts the edges' source frames within a frame
  // or two of the bar lines, which is no part bar.)
  constexpr std::uint64_t kPartBar = 2;
  std::int64_t first = 0;
  while (source_bar(first) > 0 && from + kPartBar < frame_of(first)) --first;
  std::int64_t end = length;
  while (to > frame_of(end) + kPartBar && static_cast<std::uint64_t>(source_bar(end)) < sounding.size()) ++end;
  const bool bounded_end = edges.end != grid.end || end > length;
  std::size_t added = 0;
  std::int64_t i = first;
  while (i < end) {
    if (!sounds_at(i)) {
      ++i;
      continue;
    }
    const std::int64_t i0 = i;
    std::int64_t i1 = i0;
    while (i1 < end && sounds_at(i1)) ++i1;
    // The repeat's own edges bound its first and last stretch.
    const std::uint64_t a = i0 <= 0 ? from : frame_of(i0);
    const std::uint64_t b = i1 >= length && bounded_end ? to : frame_of(i1);
    const std::uint64_t lo = std::max({a, o, from});
    const std::uint64_t hi = std::min(b, file_end);
    if (hi > lo) {
      const auto start = static_cast<std::uint64_t>(static_cast<std::int64_t>(lo) + shift);
      add_or_join_clip(clips, Clip{start, lo - o, hi - lo});
      ++added;
    }
    i = i1;
  }
  return added;
}

std::size_t place_stem_clips(const RepeatRun& run, const StemExtent& track, const BarFlags& sounding,
                             double bar_frames, std::vector<Clip>& clips) {
  return place_stem_clips(run, grid_edges(run, bar_frames), track, sounding, bar_frames, clips);
}

std::int64_t grid_lag(std::uint64_t record, std::uint64_t source, double bar_frames) {
  return static_cast<std::int64_t>(round_frame(static_cast<double>(record) * bar_frames)) -
         static_cast<std::int64_t>(round_frame(static_cast<double>(source) * bar_frames));
}

std::uint64_t source_bar_of(std::uint64_t r, std::int64_t lag, double bar_frames) {
  // A lag of half a bar and more puts the middle on a bar line, give or
  // take a frame: it goes to the later bar.
  const double s = std::floor(static_cast<double>(r) + 0.5 + 1e-3 - static_cast<double>(lag) / bar_frames);
  return s < 0.0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(s);
}

bool matched_by_likeness(const RepeatRun& run, const StemTables& t) {
  if (!t.likeness) return false;
  std::uint64_t bars = 0;
  for (std::uint64_t i = 0; i < run.length; ++i) {
    const std::uint64_t r = run.record + i;
    if (r < t.by_likeness.size() && t.by_likeness[r]) ++bars;
  }
  return 2 * bars > run.length;
}

bool off_grid(const RepeatRun& run, double bar_frames) {
  return run.lag && *run.lag != grid_lag(run.record, run.source, bar_frames);
}

std::pair<std::uint64_t, std::uint64_t> touched_source_bars(const RepeatRun& run, double bar_frames) {
  if (!off_grid(run, bar_frames)) return {run.source, run.source + run.length};
  const double lag = static_cast<double>(*run.lag);
  const double from = (static_cast<double>(run.record) * bar_frames - lag) / bar_frames;
  const double to = (static_cast<double>(run.record + run.length) * bar_frames - lag) / bar_frames;
  return {static_cast<std::uint64_t>(std::max(0.0, std::floor(from))),
          static_cast<std::uint64_t>(std::max(0.0, std::ceil(to)))};
}

RunEdges grid_edges(const RepeatRun& run, double bar_frames) {
  const std::uint64_t start = round_frame(static_cast<double>(run.record) * bar_frames);
  return RunEdges{start, round_frame(static_cast<double>(run.record + run.length) * bar_frames),
                  run.lag.value_or(grid_lag(run.record, run.source, bar_frames))};
}

void add_or_join_clip(std::vector<Clip>& clips, const Clip& clip) {
  // Past the stems every new clip comes last; a repeat inside them fills a
  // gap that its cut left.
  const auto at = std::upper_bound(clips.begin(), clips.end(), clip.start,
                                   [](std::uint64_t start, const Clip& c) { return start < c.start; });
  if (at != clips.begin()) {
    Clip& before = *std::prev(at);
    // Only a clip that keeps the last one's distance to the file continues
    // it: joining one that does not would move its sound.
    const bool same_shift = clip.start - clip.source == before.start - before.source;
    if (same_shift && distance(clip.start, before.start + before.length) <= 2 &&
        distance(clip.source, before.source + before.length) <= 2) {
      const std::uint64_t end = clip.start + clip.length;
      before.length = end > before.start ? end - before.start : 0;
      return;
    }
  }
  clips.insert(at, clip);
}

void cut_clips(std::vector<Clip>& clips, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  std::vector<Clip> kept;
  kept.reserve(clips.size() + 1);
  for (const Clip& clip : clips) {
    const std::uint64_t end = clip.start + clip.length;
    if (end <= from || clip.start >= to) {
      kept.push_back(clip);
      continue;
    }
    if (clip.start < from) kept.push_back(Clip{clip.start, clip.source, from - clip.start});
    if (end > to) kept.push_back(Clip{to, clip.source + (to - clip.start), end - to});
  }
  clips = std::move(kept);
}

double repeat_fit(const RepeatRun& run, const StemTables& t) {
  return nonnegative_fit(repeat_equations(run, t, stems_in_source(run, t))).fit;
}

JudgedRepeat judge_repeat(const RepeatRun& run, const StemTables& t) {
  const std::vector<std::size_t> source_stems = stems_in_source(run, t);
  std::vector<BarPair> source_pairs, diverging_pairs;
  const auto [first_source, end_source] = touched_source_bars(run, t.bar_frames);
  for (std::uint64_t bar = first_source; bar < end_source; ++bar) {
    std::vector<BarPair>& own = diverges(t, bar) ? diverging_pairs : source_pairs;
    own.push_back({bar, bar});
  }
  const MixFit repeat_fit = nonnegative_fit(repeat_equations(run, t, source_stems));
  const NormalEquations source_system =
      source_equations(t, source_stems, source_pairs, diverging_pairs, matched_by_likeness(run, t));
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
  for (std::size_t stem : placed) repeat.placed.push_back(t.tracks[stem].id);
  return JudgedRepeat{std::move(repeat), std::move(placed)};
}

std::size_t place_repeat(const RepeatRun& run, const RunEdges& edges, std::span<const std::size_t> placed,
                         StemTables& t) {
  if (edges.start < round_frame(static_cast<double>(t.stem_bars) * t.bar_frames)) {
    take_out_own_sound(run, edges, t);
  }
  // A stem's stretches run through every bar it can be heard in, so its
  // release and reverb play on as the source bars hold them.
  const std::span<const BarFlags> heard = t.audible.empty() ? t.sounding : t.audible;
  std::size_t added = 0;
  for (std::size_t stem : placed) {
    const StemExtent extent{t.tracks[stem].offset, t.tracks[stem].frames};
    added += place_stem_clips(run, edges, extent, heard[stem], t.bar_frames, (*t.clips)[stem]);
  }
  for (std::size_t stem : placed) list_in_bars(run, stem, t);
  return added;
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
