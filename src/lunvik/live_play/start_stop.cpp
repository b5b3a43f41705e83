/*
 * Works the clock out of the record's entries, then answers with one act or a refusal; the caller
 * has to append the act for it to count.
 */
#include "lunvik/live_play/start_stop.h"

#include <algorithm>
#include <cmath>

#include "lunvik/live/record.h"

namespace sorvani::live_play {

Result<Act> play_act(const std::vector<Entry>& entries, std::optional<double> bar,
                     std::int64_t now_ms) {
  const live::PlayState clock = live::record_clock(entries);
  if (clock.playing) return fail(ErrorKind::conflict, "the set is playing");
  // A stopped clock resumes at the start of the bar it stopped in.
  const double start = bar ? *bar : std::max(1.0, std::floor(clock.bar));
  // Negated so that a NaN bar, which fails every comparison, is refused as well.
  if (!(start >= 1.0) || !std::isfinite(start)) {
    return fail(ErrorKind::refused, "the set starts at bar 1");
  }
  // Stopped at bar 7.6 and asked at 10000 ms without a bar: bar 7 at 13000 ms.
  return Act(ActPlay{start, now_ms + kPlayLeadMs});
}

Result<Act> stop_act(const std::vector<Entry>& entries, std::int64_t now_ms) {
  if (!live::record_clock(entries).playing) return fail(ErrorKind::conflict, "the set is not playing");
  return Act(ActStop{now_ms});
}

}  // namespace sorvani::live_play
