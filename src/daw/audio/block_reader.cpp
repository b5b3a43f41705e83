#include "daw/audio/block_reader.h"

#include <algorithm>
#include <cstring>

namespace sorvani::audio {

InterleavedStereoReader::InterleavedStereoReader(std::span<const float> samples,
                                                 std::uint32_t sample_rate)
    : samples_(samples), sample_rate_(sample_rate) {}

Result<std::size_t> InterleavedStereoReader::read(std::span<float* const> out, std::size_t frames) {
  float* left = out[0];
  float* right = out[1];
  std::size_t done = 0;
  while (done < frames && next_ + 1 < samples_.size()) {
    left[done] = samples_[next_];
    right[done] = samples_[next_ + 1];
    next_ += 2;
    ++done;
  }
  if (done < frames && next_ < samples_.size()) {
    left[done] = right[done] = samples_[next_];
    ++next_;
    ++done;
  }
  return done;
}

namespace {

class StereoView final : public BlockReader {
 public:
  explicit StereoView(std::unique_ptr<BlockReader> source)
      : source_(std::move(source)), pointers_(source_->channels(), nullptr) {}

  std::uint32_t sample_rate() const override { return source_->sample_rate(); }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return source_->total_frames(); }

  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override {
    const std::size_t count = pointers_.size();
    if (count == 2) return source_->read(out, frames);
    if (count == 1) {
      pointers_[0] = out[0];
      auto got = source_->read(pointers_, frames);
      if (got) std::memcpy(out[1], out[0], *got * sizeof(float));
      return got;
    }
    // Channels beyond the second land in scratch space and are dropped.
    spare_.resize((count - 2) * frames);
    pointers_[0] = out[0];
    pointers_[1] = out[1];
    for (std::size_t c = 2; c < count; ++c) pointers_[c] = spare_.data() + (c - 2) * frames;
    return source_->read(pointers_, frames);
  }

 private:
  std::unique_ptr<BlockReader> source_;
  std::vector<float*> pointers_;
  std::vector<float> spare_;
};

}  // namespace

std::unique_ptr<BlockReader> as_stereo(std::unique_ptr<BlockReader> source) {
  if (source->channels() == 2) return source;
  return std::make_unique<StereoView>(std::move(source));
}

Result<std::vector<float>> read_all_interleaved(BlockReader& stereo) {
  std::vector<float> samples;
  std::vector<float> left(kReadBlockFrames), right(kReadBlockFrames);
  float* const out[2] = {left.data(), right.data()};
  for (;;) {
    auto got = stereo.read(out, kReadBlockFrames);
    if (!got) return std::move(got).error();
    if (*got == 0) return samples;
    for (std::size_t i = 0; i < *got; ++i) {
      samples.push_back(left[i]);
      samples.push_back(right[i]);
    }
  }
}

}  // namespace sorvani::audio
