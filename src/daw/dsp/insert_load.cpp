/*
 * Checks a session's strips against two ceilings: the inserts each strip stores, then the bytes
 * the lines of all strips would hold together. The bytes are reckoned from the settings, rate and
 * tempo through the length functions of line_lengths.cpp, so a session too large to build can be
 * measured without allocating its lines.
 */
#include "daw/dsp/insert_load.h"

#include <array>
#include <type_traits>
#include <variant>

#include "daw/dsp/dynamics.h"
#include "daw/dsp/time_based.h"
#include "records/insert.h"

namespace sorvani::dsp {
namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// Rounds up, so a total just past a ceiling never reads as equal to it: 512 MB and one byte gives
// "513 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB"; }

std::optional<InsertLoadProblem> too_many(const std::string& where, const Strip& strip) {
  if (strip.inserts.size() <= kMostInsertsPerStrip) return std::nullopt;
  return InsertLoadProblem{InsertLoadProblem::Kind::inserts,
                           "a strip holds at most " + std::to_string(kMostInsertsPerStrip) + " inserts, and " +
                               where + " holds " + std::to_string(strip.inserts.size()),
                           "remove some of them"};
}

std::uint64_t line_bytes(const Strip& strip, std::uint32_t sample_rate, double tempo) {
  std::uint64_t bytes = 0;
  for (const Insert& insert : strip.inserts) {
    if (!insert.bypass) bytes += insert_line_bytes(insert.effect, sample_rate, tempo);
  }
  return bytes;
}

}  // namespace

std::uint64_t insert_line_bytes(const Effect& effect, std::uint32_t sample_rate, double tempo) {
  return std::visit(
      [&](const auto& params) -> std::uint64_t {
        using Params = std::decay_t<decltype(params)>;
        constexpr std::uint64_t kSample = sizeof(double);
        if constexpr (std::is_same_v<Params, DelayParams>) {
          // One line for each channel: a minute at 48 kHz is 2 * 2880000 frames * 8 bytes, about
          // 44 MB.
          return 2 * delay_frames(params, sample_rate, tempo) * kSample;
        } else if constexpr (std::is_same_v<Params, ReverbParams>) {
          // The frame count already covers both channels, so it is not doubled as the delay's is.
          return reverb_storage_frames(params, sample_rate) * kSample;
        } else if constexpr (std::is_same_v<Params, LimiterParams>) {
          // The line holds a frame of both channels; the window one
          // candidate more than the line's frames.
          const std::uint64_t frames = limiter_lookahead_frames(params, sample_rate);
          // With 16-byte frames and candidates, 240 frames of look-ahead take 3840 + 3856 = 7696
          // bytes.
          return frames * sizeof(std::array<double, 2>) + (frames + 1) * sizeof(LimiterState::Candidate);
        } else {
          // A new kind of effect lands here and counts as nothing; one that keeps audio needs its
          // own branch above, or its lines escape the ceiling.
          return 0;
        }
      },
      effect);
}

std::optional<InsertLoadProblem> insert_load_problem(const std::vector<NamedStrip>& strips,
                                                     std::uint32_t sample_rate, double tempo) {
  // Every strip's count is checked before any bytes are summed, so a session past both ceilings
  // reports its inserts. Each `strip` pointer must be non-null.
  for (const NamedStrip& named : strips) {
    if (auto problem = too_many(named.where, *named.strip)) return problem;
  }
  std::uint64_t bytes = 0;
  for (const NamedStrip& named : strips) bytes += line_bytes(*named.strip, sample_rate, tempo);
  if (bytes <= kMostInsertLineBytes) return std::nullopt;
  return InsertLoadProblem{InsertLoadProblem::Kind::lines,
                           "the delays, reverbs and limiters of a session hold at most " +
                               megabytes(kMostInsertLineBytes) + " of audio in all, and this one's hold " +
                               megabytes(bytes) + " at " + std::to_string(sample_rate) + " Hz",
                           "shorten the longest delays, or use fewer of them"};
}

std::string insert_load_text(const InsertLoadProblem& problem) { return problem.message + ": " + problem.remedy; }

}  // namespace sorvani::dsp
