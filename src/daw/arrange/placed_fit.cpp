#include "daw/arrange/placed_fit.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "daw/arrange/alignment.h"
#include "daw/arrange/likeness.h"
#include "daw/arrange/mid_audio.h"
#include "records/session.h"
#include "daw/arrange/frequency_bins.h"

namespace sorvani::arrange {
namespace {

// A record bar that does not sound as a stem's bar sounds (above -60 dB
// and the loudest bar less 50 dB) holds too little to be explained bar by
// bar (a tail, whose finest part the decimated signals blur): the clips
// explain it unless they sound there, above -60 dB and 10 dB louder than
// the record.
constexpr float kQuietDb = -60.0f;
constexpr float kQuietBelowTopDb = 50.0f;
constexpr double kQuietPower = 1e-6;
constexpr double kLouderPower = 10.0;
// The share of a bar's energy the clips must explain.
constexpr double kExplainedShare = 0.5;
// A probe whose residual stays below -120 dBFS a sample on average holds
// nothing to tell.
constexpr double kSilentProbe = 1e-12;
// The frames of one probe of whether the clips cancel the record: a few
// periods of the lowest notes.
constexpr std::size_t kClipProbeFrames = 1024;

double at(Signal s, std::int64_t k) {
  return k >= 0 && static_cast<std::uint64_t>(k) < s.size() ? static_cast<double>(s[k]) : 0.0;
}

// Adds what one clip plays to `sum`, block by block: the stem's signal
// moved by the clip's shift (between blocks where the shift is not a whole
// block), each block weighed by the share of its frames the clip covers.
void add_clip(std::vector<double>& sum, Signal stem, std::uint64_t offset, const Clip& clip) {
  const double shift = static_cast<double>(clip.start) - static_cast<double>(clip.source + offset);
  const std::uint64_t end = clip.start + clip.length;
  const std::uint64_t first = clip.start / 16;
  const std::uint64_t last = std::min<std::uint64_t>((end + 15) / 16, sum.size());
  const double moved = shift / 16.0;
  const double whole = std::floor(moved);
  const double f = moved - whole;
  const auto w = static_cast<std::int64_t>(whole);
  for (std::uint64_t k = first; k < last; ++k) {
    const std::uint64_t a = std::max(k * 16, clip.start);
    const std::uint64_t b = std::min(k * 16 + 16, end);
    if (b <= a) continue;
    const double share = static_cast<double>(b - a) / 16.0;
    const auto i = static_cast<std::int64_t>(k) - w;
    sum[k] += share * ((1.0 - f) * at(stem, i) + f * at(stem, i - 1));
  }
}

// The signal around block k averaged over kSmoothBlocks blocks: a clip
// moved by a shift that is not a whole block is read between blocks, and
// that blurs its highest frequencies, which the average takes off both
// sides alike.
constexpr std::uint64_t kSmoothBlocks = 4;

template <typename Values>
double smoothed(const Values& v, std::uint64_t k) {
  double sum = 0.0;
  for (std::uint64_t j = 0; j < kSmoothBlocks; ++j) {
    const std::uint64_t i = k + j;
    if (i < v.size()) sum += static_cast<double>(v[i]);
  }
  return sum / static_cast<double>(kSmoothBlocks);
}

// How much of record bar `bar` the clips explain by how it sounds: the
// squared cosine of the record's band magnitudes and the clips' sum of
// the stems' (each clip's share of a spectrum's frames counted).
double share_alike(const LikenessFits& fits, std::span<const StemExtent> extents,
                   std::span<const std::vector<Clip>> clips, std::uint64_t bar, double bar_frames) {
  const auto first = static_cast<std::int64_t>(std::floor(static_cast<double>(bar) * bar_frames / kSpectrumHop));
  const auto end = static_cast<std::int64_t>(std::floor(static_cast<double>(bar + 1) * bar_frames / kSpectrumHop));
  double c = 0.0, er = 0.0, ep = 0.0;
  std::vector<double> played(kLikenessBands);
  for (std::int64_t h = first; h < end; ++h) {
    std::fill(played.begin(), played.end(), 0.0);
    const auto a = static_cast<std::uint64_t>(h) * kSpectrumHop;
    const std::uint64_t b = a + kSpectrumHop;
    for (std::size_t i = 0; i < clips.size() && i < extents.size(); ++i) {
      for (const Clip& clip : clips[i]) {
        const std::uint64_t lo = std::max(a, clip.start);
        const std::uint64_t hi = std::min(b, clip.start + clip.length);
        if (hi <= lo) continue;
        const double share = static_cast<double>(hi - lo) / kSpectrumHop;
        const double shift = static_cast<double>(clip.start) - static_cast<double>(clip.source + extents[i].offset);
        const auto moved = static_cast<std::int64_t>(std::llround(shift / kSpectrumHop));
        for (std::size_t k = 0; k < kLikenessBands; ++k) played[k] += share * fits.stem_at(i, h - moved, k);
      }
    }
    for (std::size_t k = 0; k < kLikenessBands; ++k) {
      const double x = fits.record_at(h, k);
      c += x * played[k];
      er += x * x;
      ep += played[k] * played[k];
    }
  }
  return c > 0.0 && er > 0.0 && ep > 0.0 ? c * c / (er * ep) : 0.0;
}

}  // namespace

PlacedCheck check_placed_clips(std::span<const Signal> signals, std::span<const StemExtent> extents,
                               std::span<const std::vector<Clip>> clips, const RecordSignal& record,
                               double bar_frames, const LikenessBars& likeness) {
  PlacedCheck out;
  const std::uint64_t blocks = std::min<std::uint64_t>(record.decimated.size(), (record.end + 15) / 16);
  std::vector<double> sum(blocks, 0.0);
  const std::size_t stems = std::min({signals.size(), extents.size(), clips.size()});
  for (std::size_t i = 0; i < stems; ++i) {
    for (const Clip& clip : clips[i]) add_clip(sum, signals[i], extents[i].offset, clip);
  }
  float top = kNoFramesDb;
  for (const BarStats& bar : record.bars) {
    if (!std::isnan(bar.rms_db)) top = std::max(top, bar.rms_db);
  }
  const float quiet = std::max(kQuietDb, top - kQuietBelowTopDb);
  double products = 0.0, record_energy = 0.0, placed_energy = 0.0;
  const auto length = static_cast<std::uint64_t>(std::floor(bar_frames / 16.0));
  for (std::uint64_t bar = 0; bar < record.bars.size(); ++bar) {
    const std::uint64_t from = std::min<std::uint64_t>(round_frame(static_cast<double>(bar) * bar_frames / 16.0), blocks);
    const std::uint64_t to = std::min<std::uint64_t>(from + length, blocks);
    if (to <= from) break;
    double c = 0.0, er = 0.0, ep = 0.0;
    for (std::uint64_t k = from; k < to; ++k) {
      const double x = smoothed(record.decimated, k);
      const double y = smoothed(sum, k);
      c += x * y;
      er += x * x;
      ep += y * y;
    }
    products += c;
    record_energy += er;
    placed_energy += ep;
    bool explained = false;
    if (!(record.bars[bar].rms_db > quiet)) {
      explained = ep <= std::max(kQuietPower * static_cast<double>(to - from), kLouderPower * er);
    } else if (likeness.fits && bar < likeness.bars.size() && likeness.bars[bar]) {
      explained = share_alike(*likeness.fits, extents, clips, bar, bar_frames) >= kExplainedShare;
    } else if (c > 0.0 && er > 0.0 && ep > 0.0) {
      explained = c * c / (er * ep) >= kExplainedShare;
    }
    if (!explained) add_bar(out.unexplained, bar);
  }
  if (products > 0.0 && record_energy > 0.0 && placed_energy > 0.0) {
    out.fit = products / (std::sqrt(record_energy) * std::sqrt(placed_energy));
  }
  return out;
}

namespace {

// Whether the clips cancel the record over record frames [from, from +
// kClipProbeFrames): next to nothing left, or nothing to leave.
bool probe_cancels(std::span<const Track> tracks, std::span<const std::vector<Clip>> clips,
                   const std::string& record_file, std::uint64_t record_offset, std::int64_t from, MidReader& audio) {
  const auto to = from + static_cast<std::int64_t>(kClipProbeFrames);
  std::vector<double> record(kClipProbeFrames, 0.0);
  audio.add(record_file, record_offset, from, record);
  std::vector<double> played(kClipProbeFrames, 0.0);
  for (std::size_t i = 0; i < tracks.size() && i < clips.size(); ++i) {
    for (const Clip& clip : clips[i]) {
      const auto start = static_cast<std::int64_t>(clip.start);
      const auto end = static_cast<std::int64_t>(clip.start + clip.length);
      const std::int64_t lo = std::max(start, from);
      const std::int64_t hi = std::min(end, to);
      if (hi <= lo) continue;
      // The clip plays its file from frame `source` at song frame
      // `start`: the file lies at song frame start − source.
      std::vector<double> part(static_cast<std::size_t>(hi - lo), 0.0);
      const std::int64_t placed_at = start - static_cast<std::int64_t>(clip.source);
      audio.add(tracks[i].file, static_cast<std::uint64_t>(std::max<std::int64_t>(placed_at, 0)),
                lo + std::max<std::int64_t>(-placed_at, 0), part);
      for (std::size_t k = 0; k < part.size(); ++k) played[static_cast<std::size_t>(lo - from) + k] += part[k];
    }
  }
  double energy = 0.0, residual = 0.0;
  for (std::size_t k = 0; k < kClipProbeFrames; ++k) {
    energy += record[k] * record[k];
    residual += (record[k] - played[k]) * (record[k] - played[k]);
  }
  return residual <= kCancelled * energy || residual <= kSilentProbe * static_cast<double>(kClipProbeFrames);
}

}  // namespace

std::vector<Cancels> cancelling_clips(std::span<const Track> tracks, std::span<const std::vector<Clip>> clips,
                                      const std::string& record_file, std::uint64_t record_offset,
                                      std::uint64_t record_end, double bar_frames, std::uint64_t record_bars,
                                      std::span<const std::uint8_t> skipped) {
  std::vector<Cancels> out(record_bars, Cancels::untried);
  if (record_file.empty()) return out;
  MidReader audio;
  const auto half = static_cast<std::int64_t>(kClipProbeFrames / 2);
  const auto inside = [&](std::int64_t from) {
    return from >= 0 && static_cast<std::uint64_t>(from) + kClipProbeFrames <= record_end;
  };
  const auto tried = [&](std::uint64_t bar) { return bar < record_bars && !(bar < skipped.size() && skipped[bar]); };
  // The thirds of every bar.
  for (std::uint64_t bar = 0; bar < record_bars; ++bar) {
    if (!tried(bar)) continue;
    int failed = 0, probes = 0;
    for (double at : {1.0 / 6.0, 0.5, 5.0 / 6.0}) {
      const auto from = static_cast<std::int64_t>(round_frame((static_cast<double>(bar) + at) * bar_frames)) - half;
      if (!inside(from)) continue;
      ++probes;
      if (!probe_cancels(tracks, clips, record_file, record_offset, from, audio)) ++failed;
    }
    if (probes > 0) out[bar] = 2 * failed > probes ? Cancels::no : Cancels::yes;
  }
  // Every cut of a clip, where a cut a few frames from the record's switch
  // leaves what the thirds may miss.
  std::vector<std::uint64_t> cuts;
  for (const std::vector<Clip>& list : clips) {
    for (const Clip& clip : list) {
      cuts.push_back(clip.start);
      cuts.push_back(clip.start + clip.length);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::optional<std::uint64_t> last;
  for (std::uint64_t cut : cuts) {
    if (last && cut - *last < kClipProbeFrames / 4) continue;
    const auto from = static_cast<std::int64_t>(cut) - half;
    const auto bar = static_cast<std::uint64_t>(static_cast<double>(cut) / bar_frames);
    if (!inside(from) || !tried(bar) || out[bar] == Cancels::no) continue;
    last = cut;
    if (!probe_cancels(tracks, clips, record_file, record_offset, from, audio)) out[bar] = Cancels::no;
  }
  return out;
}

}  // namespace sorvani::arrange
