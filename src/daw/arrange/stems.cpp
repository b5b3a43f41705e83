/*
 * Measures stems bar by bar on a worker crew and turns the statistics into flags, clips and lookup
 * tables. The jobs of reading_jobs go through read_stems, and sounding_bars and audible_bars
 * reduce measurements to one flag per bar. Clips are cut from the sounding flags by own_clips and
 * then widened over the audible ones by keep_tails, which needs them in time order. For questions
 * about a range of bars, bar_stems turns the per-stem flags into per-bar lists that
 * stems_sounding_in_bars reads. Bar lines are computed as bar number times bar_frames and rounded
 * once, so rounding errors do not add up along the song.
 */
#include "daw/arrange/stems.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "daw/audio/block_crew.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

using WorkerResults = std::vector<std::pair<std::size_t, Result<BarMeasurement>>>;

// One worker's jobs, measured one after another. A worker that throws hands
// back nothing, so its stems stay unread.
void run_worker(std::vector<ReadingJob> jobs, double bar_frames, std::uint64_t bars,
                std::optional<WorkerResults>& out) noexcept {
  try {
    // Results gather in a local list and are handed over only when the whole share is done, so a
    // throw halfway leaves the slot empty rather than half filled. A measurement that merely fails
    // is stored as its Result and the next job still runs.
    WorkerResults results;
    results.reserve(jobs.size());
    for (const ReadingJob& job : jobs) {
      results.emplace_back(job.index, measure_wav_bars(job.file, job.offset, bar_frames, bars));
    }
    out = std::move(results);
  } catch (...) {
    // Nothing may leave this function: it is noexcept, so an escaping exception would end the
    // process.
    out.reset();
  }
}

}  // namespace

std::uint64_t round_frame(double x) {
  // Written as a negated comparison so that NaN gives 0 too, along with zero and negative values.
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  // The limit is 2^64, the first double past the 64-bit range; converting it or anything larger
  // would be undefined, so such values become the largest frame.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// Spans are half open. Bars 3, 4 and 6 added in turn give [3, 5) and [6, 7): bar 4 meets the end
// of the last span and extends it, bar 6 does not.
void add_bar(std::vector<BarSpan>& spans, std::uint64_t bar) {
  const auto b = static_cast<std::uint32_t>(bar);
  if (!spans.empty() && spans.back().second == b) {
    spans.back().second = b + 1;
  } else {
    spans.emplace_back(b, b + 1);
  }
}

std::vector<BarSpan> spans_of(const BarFlags& flags) {
  std::vector<BarSpan> spans;
  for (std::size_t bar = 0; bar < flags.size(); ++bar) {
    if (flags[bar]) add_bar(spans, bar);
  }
  return spans;
}

BarFlags flags_of(std::span<const BarSpan> spans, std::uint64_t bars) {
  BarFlags flags(bars, 0);
  for (const auto& [first, end] : spans) {
    // The second bound cuts spans that reach past the last bar; a span whose end is not after its
    // first bar sets nothing.
    for (std::uint64_t b = first; b < end && b < bars; ++b) flags[b] = 1;
  }
  return flags;
}

std::vector<ReadingJob> reading_jobs(std::span<const Track> tracks) {
  std::vector<ReadingJob> jobs;
  jobs.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The index recorded here is what later leads a measurement back to its track, whichever
    // worker made it.
    jobs.push_back(ReadingJob{tracks[i].file, i, tracks[i].offset});
  }
  return jobs;
}

unsigned stem_worker_count() { return static_cast<unsigned>(audio::crew_size()); }

Result<std::vector<StemSlot>> read_stems(std::span<const ReadingJob> jobs, double bar_frames,
                                         std::uint64_t bars, unsigned workers) {
  audio::BlockCrew crew(audio::crew_size(workers));
  // A crew the system gave no threads reads on this one.
  const std::size_t shares = std::max<std::size_t>(crew.size(), 1);
  std::vector<std::vector<ReadingJob>> dealt(shares);
  // Dealt round robin: with 5 jobs and 2 shares, worker 0 reads jobs 0, 2 and 4 and worker 1 reads
  // 1 and 3.
  for (std::size_t i = 0; i < jobs.size(); ++i) dealt[i % shares].push_back(jobs[i]);
  // Each worker writes only its own slot, read once the round is done.
  std::vector<std::optional<WorkerResults>> handed(shares);
  std::vector<std::function<void()>> tasks;
  for (std::size_t w = 0; w < shares; ++w) {
    // The tasks hold references to dealt, handed and the parameters, so the round must be finished
    // before this function returns. There are as many tasks as shares, so each worker gets exactly
    // one.
    tasks.push_back([&, w] { run_worker(std::move(dealt[w]), bar_frames, bars, handed[w]); });
  }
  crew.start_tasks(std::move(tasks));
  if (Status read = crew.finish(); !read) {
    return fail(ErrorKind::internal, "reading the stems failed: " + read.error().message);
  }
  std::vector<StemSlot> slots(jobs.size());
  for (std::optional<WorkerResults>& results : handed) {
    if (!results) continue;
    for (auto& [index, result] : *results) {
      // Results are placed by the job's own index, not by arrival, so the index must be the job's
      // position in the list, as reading_jobs sets it. Slots of a worker that handed back nothing
      // stay empty.
      if (index < slots.size()) slots[index] = std::move(result);
    }
  }
  return slots;
}

std::vector<BarFlags> sounding_bars(std::span<const BarMeasurement> stems) {
  std::vector<BarFlags> flags;
  flags.reserve(stems.size());
  for (const BarMeasurement& stem : stems) {
    float top = kNoFramesDb;
    for (const BarStats& bar : stem.bars) {
      if (!std::isnan(bar.rms_db) && bar.rms_db > top) top = bar.rms_db;
    }
    // Both limits count. With a loudest bar of -5 dB the threshold is -55 dB and decides; with one
    // of -20 dB it would be -70 dB, so the fixed -60 dB decides. A NaN level fails both
    // comparisons and counts as silent.
    const float threshold = top - 50.0f;
    BarFlags sounding(stem.bars.size(), 0);
    for (std::size_t b = 0; b < stem.bars.size(); ++b) {
      const float level = stem.bars[b].rms_db;
      sounding[b] = level > threshold && level > -60.0f ? 1 : 0;
    }
    flags.push_back(std::move(sounding));
  }
  return flags;
}

std::vector<BarFlags> audible_bars(std::span<const BarMeasurement> stems) {
  std::vector<BarFlags> flags;
  flags.reserve(stems.size());
  for (const BarMeasurement& stem : stems) {
    BarFlags audible(stem.bars.size(), 0);
    for (std::size_t b = 0; b < stem.bars.size(); ++b) audible[b] = stem.bars[b].peak_db > kAudibleDb ? 1 : 0;
    flags.push_back(std::move(audible));
  }
  return flags;
}

void keep_tails(std::vector<std::vector<Clip>>& clips, std::span<const BarFlags> audible,
                std::span<const StemExtent> extents, double bar_frames, std::uint64_t stem_bars) {
  const auto line = [&](std::uint64_t bar) { return round_frame(static_cast<double>(bar) * bar_frames); };
  // Clips of stems without flags or an extent are left as they came.
  const std::size_t stems = std::min({clips.size(), audible.size(), extents.size()});
  for (std::size_t i = 0; i < stems; ++i) {
    const BarFlags& heard = audible[i];
    const std::uint64_t bars = std::min<std::uint64_t>(stem_bars, heard.size());
    const std::uint64_t o = extents[i].offset;
    // The sum is capped at the largest frame number, because a wrapped file end would lie before
    // the clips and cut them all away.
    const std::uint64_t file_end =
        extents[i].frames > std::numeric_limits<std::uint64_t>::max() - o ? std::numeric_limits<std::uint64_t>::max()
                                                                         : o + extents[i].frames;
    std::vector<Clip> kept;
    for (const Clip& clip : clips[i]) {
      // No clip may start before this frame: the end of the clip kept last, or the stem's offset
      // when there is none yet.
      const std::uint64_t floor_start = kept.empty() ? o : kept.back().start + kept.back().length;
      // With bars of 100 frames, a clip over [400, 600) and bars 3 to 7 audible, first goes from 4
      // back to 3 and end from 6 on to 8, giving [300, 800).
      auto first = static_cast<std::uint64_t>(std::floor(static_cast<double>(clip.start) / bar_frames + 1e-9));
      while (first > 0 && first - 1 < bars && heard[first - 1] && line(first - 1) >= floor_start) --first;
      // The minimum keeps the clip's own start when that lies before the bar line; the maximum
      // then holds it behind the offset and the clip before.
      const std::uint64_t start = std::max({std::min(line(first), clip.start), o, floor_start});
      auto end = static_cast<std::uint64_t>(std::ceil(static_cast<double>(clip.start + clip.length) / bar_frames - 1e-9));
      while (end < bars && heard[end]) ++end;
      const std::uint64_t stop = std::min(std::max(line(end), clip.start + clip.length), file_end);
      // An earlier clip's tail may already have covered this one. If the first of two clips grew
      // to [0, 700), the second, originally [400, 500), gets 700 as its start, meets that end and
      // is absorbed instead of being added again.
      if (!kept.empty() && kept.back().start + kept.back().length >= start) {
        kept.back().length = std::max(kept.back().length, stop - kept.back().start);
      } else if (stop > start) {
        kept.push_back(Clip{start, start - o, stop - start});
      }
    }
    clips[i] = std::move(kept);
  }
}

std::vector<StemExtent> stem_extents(std::span<const Track> tracks) {
  std::vector<StemExtent> extents;
  extents.reserve(tracks.size());
  for (const Track& track : tracks) extents.push_back({track.offset, track.frames});
  return extents;
}

std::vector<std::vector<Clip>> own_clips(std::span<const BarFlags> sounding,
                                         std::span<const StemExtent> tracks, double bar_frames,
                                         std::uint64_t stem_bars) {
  const std::size_t stems = std::min(sounding.size(), tracks.size());
  std::vector<std::vector<Clip>> clips(sounding.size());
  for (std::size_t i = 0; i < stems; ++i) {
    const BarFlags& flags = sounding[i];
    const std::uint64_t o = tracks[i].offset;
    const std::uint64_t end_of_file =
        tracks[i].frames > std::numeric_limits<std::uint64_t>::max() - o
            ? std::numeric_limits<std::uint64_t>::max()
            : o + tracks[i].frames;
    // The flags may be shorter than the stated number of bars; the smaller count keeps every read
    // inside them.
    const std::uint64_t bars = std::min<std::uint64_t>(stem_bars, flags.size());
    std::uint64_t b = 0;
    while (b < bars) {
      if (!flags[b]) {
        ++b;
        continue;
      }
      // a is the run's first bar and s its last sounding one so far. With flags 0 1 0 1 0 0 1, the
      // first run has a = 1 and s = 3: bar 2 is bridged, and bar 5, two past s, ends it. Bars of
      // 100 frames give [100, 400), then [600, 700).
      const std::uint64_t a = b;
      std::uint64_t s = a;
      // Two silent bars in a row end the run; one is bridged.
      for (std::uint64_t next = a + 1; next < bars; ++next) {
        if (flags[next]) {
          s = next;
        } else if (next - s >= 2) {
          break;
        }
      }
      // Starting no earlier than the offset also keeps start - o, the position within the file,
      // from going below zero.
      const std::uint64_t start = std::max(round_frame(static_cast<double>(a) * bar_frames), o);
      const std::uint64_t end =
          std::min(round_frame(static_cast<double>(s + 1) * bar_frames), end_of_file);
      // A run that lies wholly outside the file's extent leaves no clip.
      if (start < end) clips[i].push_back(Clip{start, start - o, end - start});
      b = s + 1;
    }
  }
  return clips;
}

std::vector<std::vector<std::uint32_t>> bar_stems(std::span<const BarFlags> sounding,
                                                  std::uint64_t stem_bars,
                                                  std::uint64_t song_bars) {
  // The flags are turned from stem-first to bar-first: {1, 0, 1} and {0, 0, 1} become {0}, {} and
  // {0, 1}. Going through the stems in order inside each bar makes every list ascending.
  std::vector<std::vector<std::uint32_t>> table(song_bars);
  for (std::uint64_t bar = 0; bar < std::min(stem_bars, song_bars); ++bar) {
    for (std::size_t i = 0; i < sounding.size(); ++i) {
      if (bar < sounding[i].size() && sounding[i][bar]) {
        table[bar].push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
  return table;
}

std::vector<std::size_t> stems_sounding_at_bar(std::span<const BarFlags> sounding,
                                               std::uint64_t bar, std::size_t from,
                                               std::size_t to) {
  std::vector<std::size_t> stems;
  for (std::size_t i = from; i < to && i < sounding.size(); ++i) {
    if (bar < sounding[i].size() && sounding[i][bar]) stems.push_back(i);
  }
  return stems;
}

BarFlags stems_sounding_in_bars(std::span<const std::vector<std::uint32_t>> table,
                                std::size_t stem_count, std::uint64_t a, std::uint64_t b) {
  BarFlags flags(stem_count, 0);
  const std::uint64_t end = std::min<std::uint64_t>(b, table.size());
  // Both ends are cut to the table, so a range beyond the song runs no step and leaves all flags
  // 0.
  for (std::uint64_t bar = std::min<std::uint64_t>(a, table.size()); bar < end; ++bar) {
    for (std::uint32_t stem : table[bar]) {
      if (stem < stem_count) flags[stem] = 1;
    }
  }
  return flags;
}

}  // namespace sorvani::arrange
