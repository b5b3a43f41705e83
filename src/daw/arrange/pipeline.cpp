/*
 * Turns a session into an arranged one in a single pass, stopping at the first error from the
 * grid, the stems or the record. Stem measurements give the first clips and the table of stems per
 * bar; if there is a reference, matching rewrites both through pointers, and the finished clips
 * are then checked against the record. The form is read from the results, and only then do the
 * clips move into the tracks. Until the tracks are sorted near the end, index i means the same
 * stem in the tracks, measurements, extents and clips.
 */
#include "daw/arrange/pipeline.h"

#include <chrono>
#include <limits>
#include <utility>

#include "daw/arrange/form.h"
#include "daw/arrange/grid.h"
#include "daw/arrange/matching.h"
#include "daw/arrange/measure.h"
#include "daw/arrange/placed_fit.h"
#include "daw/arrange/repeats.h"
#include "daw/arrange/stems.h"
#include "daw/arrange/track_order.h"

namespace sorvani::arrange {
namespace {

using Clock = std::chrono::steady_clock;

// The measurements of every stem, or the first failure in track order.
Result<std::vector<BarMeasurement>> stem_measurements(std::vector<StemSlot> slots,
                                                      const std::vector<Track>& tracks) {
  std::vector<BarMeasurement> stems;
  stems.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // The slot's index picks the track name, so slots must come in track order. An empty slot was
    // never filled; a filled one may still hold the reader's error.
    if (!slots[i]) return Error("track " + tracks[i].name + ": not read");
    if (!*slots[i]) return Error("track " + tracks[i].name + ": " + slots[i]->error().message);
    stems.push_back(std::move(*slots[i]).value());
  }
  return stems;
}

std::vector<Signal> signals_of(const std::vector<BarMeasurement>& stems) {
  std::vector<Signal> signals;
  signals.reserve(stems.size());
  for (const BarMeasurement& stem : stems) signals.emplace_back(stem.decimated_mid);
  return signals;
}

std::vector<Signal> high_bands_of(const std::vector<BarMeasurement>& stems) {
  std::vector<Signal> highs;
  highs.reserve(stems.size());
  for (const BarMeasurement& stem : stems) highs.emplace_back(stem.high_bands);
  return highs;
}

// The song frame just past the record, held at the largest 64-bit value where offset plus frames
// would wrap round to a small one.
std::uint64_t record_end(const Reference& reference) {
  const std::uint64_t left = std::numeric_limits<std::uint64_t>::max() - reference.offset;
  return reference.offset + std::min(reference.frames, left);
}


// The record bars the placed clips do not explain, and those whose match
// is not sure. Where the record was spliced from the stems, the audio has
// the last word: a bar the clips cancel is explained, one they do not is
// named, unexplained when the decimated signals (or, by likeness, the
// bands) find less than half of it played, else not sure. By likeness,
// a bar is not sure where two sources fit alike.
struct Named {
  std::vector<BarSpan> unexplained;
  std::vector<BarSpan> uncertain;
};

// Puts a bar in at most one list. Bars matched by likeness are skipped by the audio test and stay
// untried, so for them the flags alone decide.
Named named_bars(const StemTables& tables, const MatchResult& matched, std::span<const BarSpan> unexplained,
                 std::span<const std::vector<Clip>> clips, const BarMeasurement& record) {
  const std::uint64_t bars = record.bars.size();
  const BarFlags unexplained_flags = flags_of(unexplained, bars);
  const BarFlags by_likeness = flags_of(matched.likeness, bars);
  const BarFlags unsure = flags_of(matched.uncertain, bars);
  const std::vector<Cancels> cancels =
      cancelling_clips(tables.tracks, clips, std::string(tables.record_file), tables.record_offset,
                       tables.record_end, tables.bar_frames, bars, by_likeness);
  Named out;
  for (std::uint64_t b = 0; b < bars; ++b) {
    // This outranks both flags. If one of a bar's three probes fails and no cut does, 2 × 1 is not
    // above 3, so the bar cancels and is dropped even when flagged unexplained; with two failures
    // it stays named.
    if (cancels[b] == Cancels::yes) continue;
    if (unexplained_flags[b]) {
      add_bar(out.unexplained, b);
    } else if (cancels[b] == Cancels::no || unsure[b]) {
      add_bar(out.uncertain, b);
    }
  }
  return out;
}

double seconds_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0.0;
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

// The session is taken by value, changed in place and moved into the result. An error return gives
// back no partly arranged session, and progress then never reaches 1.0.
Result<Arranged> arrange_session(Session session, const ProgressSink& progress,
                                 const ArrangeOptions& options) {
  const Clock::time_point start = Clock::now();
  Result<BarGrid> counted = bar_grid(session);
  if (!counted) return std::move(counted).error();
  const BarGrid grid = *counted;

  progress(0.0, kReadingStems);
  const std::vector<ReadingJob> jobs = reading_jobs(session.tracks);
  const unsigned workers = options.workers ? options.workers : stem_worker_count();
  Result<std::vector<StemSlot>> slots = read_stems(jobs, grid.bar_frames, grid.stem_bars, workers);
  if (!slots) return std::move(slots).error();
  Result<std::vector<BarMeasurement>> read = stem_measurements(std::move(*slots), session.tracks);
  if (!read) return std::move(read).error();
  const std::vector<BarMeasurement> stems = std::move(read).value();

  progress(0.4, kReadingReference);
  std::optional<BarMeasurement> record;
  if (session.reference) {
    Result<BarMeasurement> measured = measure_wav_bars(
        session.reference->file, session.reference->offset, grid.bar_frames, grid.song_bars);
    if (!measured) return std::move(measured).error();
    record = std::move(measured).value();
  }

  const std::vector<BarFlags> sounding = sounding_bars(stems);
  const std::vector<BarFlags> audible = audible_bars(stems);
  const std::vector<StemExtent> extents = stem_extents(session.tracks);
  // Sounding bars decide where a stem's own clips lie; the audible bars are then used to keep
  // their tails. Without a reference these clips are final.
  std::vector<std::vector<Clip>> clips = own_clips(sounding, extents, grid.bar_frames, grid.stem_bars);
  keep_tails(clips, audible, extents, grid.bar_frames, grid.stem_bars);
  std::vector<std::vector<std::uint32_t>> table = bar_stems(sounding, grid.stem_bars, grid.song_bars);

  Arrangement arrangement;
  arrangement.bar_frames = grid.bar_frames;
  arrangement.song_bars = static_cast<std::uint32_t>(grid.song_bars);
  arrangement.stem_bars = static_cast<std::uint32_t>(grid.stem_bars);
  const std::vector<Signal> signals = signals_of(stems);
  const std::vector<Signal> high_bands = high_bands_of(stems);
  if (record) {
    // The tables point at the local clips and bar table, so what matching changes through them is
    // what the later steps read.
    StemTables tables{.bar_frames = grid.bar_frames,
                      .stem_bars = grid.stem_bars,
                      .song_bars = grid.song_bars,
                      .tracks = session.tracks,
                      .signals = signals,
                      .record = record->decimated_mid,
                      .high_bands = high_bands,
                      .record_high_bands = record->high_bands,
                      .record_end = record_end(*session.reference),
                      .sounding = sounding,
                      .audible = audible,
                      .record_file = session.reference->file,
                      .record_offset = session.reference->offset,
                      .clips = &clips,
                      .bar_stems = &table,
                      .stem_mix = {},
                      .diverging = {}};
    MatchResult matched = match_record(tables, *record, progress);
    // The arranged session plays the record, which holds nothing past its
    // end: a record shorter than the stems ends their sound where it ends,
    // whatever bar that falls in.
    if (tables.record_end > 0) {
      // A clip at frame 900 of length 200 keeps 100 frames when the record ends at 1000, and one
      // starting at 1000 or later goes. This comes before the check below, so that the check
      // judges the clips the tracks will get.
      for (std::vector<Clip>& list : clips) cut_clips(list, tables.record_end, std::numeric_limits<std::uint64_t>::max());
    }
    arrangement.own_fit_median = matched.own_fit_median;
    arrangement.explained_threshold = matched.explained_threshold;
    arrangement.repeats = std::move(matched.repeats);
    // What the report names is what the placed clips leave unexplained,
    // not what the matching expected them to.
    PlacedCheck placed = check_placed_clips(
        signals, extents, clips, RecordSignal{record->decimated_mid, record->bars, tables.record_end},
        grid.bar_frames, LikenessBars{matched.likeness_fits.get(), matched.by_likeness});
    // Takes the coarse verdict of the check and lets the audio itself overrule or add to it.
    Named named = named_bars(tables, matched, placed.unexplained, clips, *record);
    arrangement.unexplained = std::move(named.unexplained);
    arrangement.uncertain = std::move(named.uncertain);
    arrangement.placed_fit = placed.fit;
    arrangement.likeness = matched.likeness;
  }

  progress(0.95, kReadingForm);
  // The unexplained bars and repeats must already be in the arrangement here, as the form is read
  // from them. Without a record the pointer is null and both lists are empty.
  FormInput form{grid.stem_bars, grid.song_bars, session.tracks, stems,
                 record ? &*record : nullptr, table, arrangement.unexplained,
                 arrangement.repeats};
  arrangement.sections = read_form(form);

  const std::size_t paired = std::min(session.tracks.size(), clips.size());
  for (std::size_t i = 0; i < paired; ++i) {
    // Counted before the move, which leaves the list empty.
    arrangement.clips += clips[i].size();
    session.tracks[i].clips = std::move(clips[i]);
  }
  session.sections = arrangement.sections;
  // Sorting has to wait until each track holds its clips, because it breaks the match between
  // track and stem index.
  sort_arranged_tracks(session.tracks);
  for (const Track& track : session.tracks) {
    // Positions no longer agree after the sort, so the statistics are looked up by track through
    // the jobs; a track that yields none gets no entry.
    if (auto entry = stem_bar_stats_for_track(track, jobs, stems)) {
      arrangement.stems.push_back(std::move(*entry));
    }
  }
  if (record) arrangement.reference = record->bars;
  arrangement.seconds = seconds_since(start);
  progress(1.0, kArranged);
  return Arranged{std::move(session), std::move(arrangement)};
}

}  // namespace sorvani::arrange
