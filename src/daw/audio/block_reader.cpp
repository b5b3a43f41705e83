/*
 * Serves audio as planar float blocks, either from memory or through an adapter over another
 * reader. as_stereo hands a two-channel reader straight back and wraps others in StereoView, which
 * points the source at the caller's two buffers and sends further channels to scratch space.
 * read_all_interleaved drains such a stereo reader into one vector. StereoView keeps no position
 * of its own, so reads and seeks move its source.
 */
#include "daw/audio/block_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sorvani::audio {

std::optional<Error> file_sample_rate_problem(std::uint32_t rate) {
  if (rate != 0 && rate <= kHighestFileSampleRate) return std::nullopt;
  return Error("the sample rate is " + std::to_string(rate) + " Hz; the studio reads files of 1 to " +
               std::to_string(kHighestFileSampleRate) + " Hz");
}

// Reads into one float buffer laid out channel after channel, then widens into `out`. Channel c
// starts at c * frames, the frames asked for rather than those got: with 100 asked, channel 1
// starts at 100 even when 40 arrive.
Result<std::size_t> BlockReader::read_wide(std::span<double* const> out, std::size_t frames) {
  const std::size_t count = channels();
  std::vector<float> narrow(count * frames);
  std::vector<float*> pointers(count);
  for (std::size_t c = 0; c < count; ++c) pointers[c] = narrow.data() + c * frames;
  auto got = read(pointers, frames);
  if (!got) return got;
  for (std::size_t c = 0; c < count; ++c)
    std::copy_n(narrow.data() + c * frames, *got, out[c]);
  return got;
}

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
  // A lone last value makes a whole frame. Five samples give (0,1), (2,3), (4,4), the 3 frames
  // total_frames() counts as (5 + 1) / 2.
  if (done < frames && next_ < samples_.size()) {
    left[done] = right[done] = samples_[next_];
    ++next_;
    ++done;
  }
  return done;
}

Status InterleavedStereoReader::seek(std::uint64_t frame) {
  // Clamped before doubling so a huge frame cannot overflow, and again after so next_ stays within
  // the samples. With five samples, frame 2 lands on 4, the lone last value, and frame 3 on 5, the
  // end.
  const std::uint64_t sample = std::min<std::uint64_t>(frame, samples_.size()) * 2;
  next_ = static_cast<std::size_t>(std::min<std::uint64_t>(sample, samples_.size()));
  return ok_status();
}

namespace {

// Samples of the dropped channels held at once.
constexpr std::size_t kSpareSamples = 1 << 16;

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
    // Channels beyond the second land in scratch space and are dropped,
    // a slice at a time, so a file of many channels costs no more memory
    // than a stereo one.
    const std::size_t extra = count - 2;
    // Six channels leave 4 extra, so a slice is 65536 / 4 = 16384 frames. The floor of 1 keeps the
    // loop moving when extra exceeds kSpareSamples.
    const std::size_t slice = std::max<std::size_t>(1, kSpareSamples / extra);
    spare_.resize(std::min(slice, frames) * extra);
    std::size_t done = 0;
    while (done < frames) {
      const std::size_t want = std::min(slice, frames - done);
      pointers_[0] = out[0] + done;
      pointers_[1] = out[1] + done;
      for (std::size_t c = 0; c < extra; ++c) pointers_[2 + c] = spare_.data() + c * want;
      auto got = source_->read(pointers_, want);
      if (!got) return got;
      done += *got;
      if (*got < want) break;
    }
    return done;
  }

  Status seek(std::uint64_t frame) override { return source_->seek(frame); }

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

// Offers two buffers, so `stereo` must have exactly two channels. A failure part-way discards the
// samples gathered so far.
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
