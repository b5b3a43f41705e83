#include "daw/arrange/placed_fit.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

PlacedCheck check_placed_clips(std::span<const Signal> signals, std::span<const StemExtent> extents,
                               std::span<const std::vector<Clip>> clips, const RecordSignal& record,
                               double bar_frames) {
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
    } else if (c > 0.0 && er > 0.0 && ep > 0.0) {
      explained = c * c / (er * ep) >= kExplainedShare;
    }
    if (explained) continue;
    const auto b = static_cast<std::uint32_t>(bar);
    if (!out.unexplained.empty() && out.unexplained.back().second == b) {
      out.unexplained.back().second = b + 1;
    } else {
      out.unexplained.emplace_back(b, b + 1);
    }
  }
  if (products > 0.0 && record_energy > 0.0 && placed_energy > 0.0) {
    out.fit = products / (std::sqrt(record_energy) * std::sqrt(placed_energy));
  }
  return out;
}

}  // namespace sorvani::arrange
