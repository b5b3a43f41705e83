#pragma once
// Chunks: a span of at most 64 bars of the open set, rendered exactly as the
// set's program plays it and encoded as a 16-bit WAV file in memory, for the
// browser to schedule while the set plays. A rendered chunk is kept in a
// small cache, keyed by everything that shapes it, so asking for the same
// span again (a loop, a seek back) costs no render.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "lunvik/live/live_fwd.h"

namespace sorvani::set_tracks {

inline constexpr double kLongestChunkBars = 64;
// 64 bars at 40 BPM, the slowest tempo a set states.
inline constexpr double kLongestChunkSeconds = kLongestChunkBars * 4 * 60 / 40;
// The WAV header of a chunk: RIFF, "fmt " of 16 bytes, "data".
inline constexpr std::size_t kChunkHeaderBytes = 44;

// A float sample as a 16-bit one: clamped to [-1, 1], times 32767, rounded
// half away from zero (0.5 gives 16384), clamped to the 16-bit range. Not a
// number gives 0.
std::int16_t chunk_sample(float sample);

// The 44-byte header of a 2-channel 16-bit PCM WAV at `sample_rate` whose
// data are `data_bytes` long.
std::string chunk_wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes);

// A whole chunk file from interleaved stereo samples.
std::string encode_chunk_wav(std::span<const float> interleaved, std::uint32_t sample_rate);

// Rendered chunks by a digest of what made them, the least recently used
// dropped first once their bytes pass the budget. Safe from any thread.
class ChunkCache {
 public:
  // Enough for a few dozen chunks of 8 bars; a 64-bar chunk of a slow set
  // at a high rate is larger than a third of it and is never kept.
  static constexpr std::size_t kDefaultBudgetBytes = 96u << 20;

  explicit ChunkCache(std::size_t budget_bytes = kDefaultBudgetBytes) : budget_(budget_bytes) {}

  std::shared_ptr<const std::string> find(const std::string& key);
  void put(const std::string& key, std::shared_ptr<const std::string> wav);

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const std::string> wav;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t bytes_ = 0;
  std::size_t budget_;
};

// The chunk of bars [from_bar, to_bar) of the open set, as WAV bytes.
// Refusals before the set is looked at: "give from_bar and to_bar" and "a
// chunk is at most 64 bars" (refused); then "no set is open" (conflict),
// and the render's own refusals. Holds the set's read lock from reading
// set.mix until the WAV is made. Long work: call it where blocking is
// allowed.
Result<std::shared_ptr<const std::string>> render_chunk(live::SetStore& store, ChunkCache& cache,
                                                        std::optional<double> from_bar,
                                                        std::optional<double> to_bar);

}  // namespace sorvani::set_tracks
