#include "integrations/loudness/measure.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "base/json/writer.h"
#include "daw/audio/block_crew.h"
#include "daw/audio/decode.h"
#include "daw/audio/wav.h"

namespace sorvani::loudness {

using audio::file_extension_hint;
using audio::open_wav_stream;

namespace {

constexpr double kSilentChunkEnergy = 2.220446049250313e-16;
constexpr std::size_t kMeasureBlockFrames = 4096;

// The lower-cased extension of the path's file name, empty when it has none.
std::string measured_extension(const std::string& path) {
  std::string ext = file_extension_hint(path);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

double db(double amplitude) { return 20.0 * std::log10(amplitude); }

// The level change of one quantisation step at a level, at least 1e-4 dB.
double step_floor(double q, double level) { return std::max(db(1.0 + q / std::max(level, q)), 1e-4); }

void add_chunk_spectrum(SpectrumAccumulator& acc) {
  double energy = 0.0;
  for (double v : acc.chunk) energy += v * v;
  if (energy > kSilentChunkEnergy) {
    // sin(pi i / 4095), computed once; each value is windowed by it twice.
    if (acc.window.empty())
      for (std::size_t i = 0; i < kSpectrumSize; ++i)
        acc.window.push_back(std::sin(std::numbers::pi * static_cast<double>(i) / 4095.0));
    std::complex<double>* in = acc.fft.input();
    for (std::size_t i = 0; i < kSpectrumSize; ++i) in[i] = {acc.chunk[i] * acc.window[i] * acc.window[i], 0.0};
    acc.fft.execute();
    const std::complex<double>* out = acc.fft.output();
    for (std::size_t k = 0; k < kSpectrumBins; ++k) {
      const double re = out[k].real();
      const double im = out[k].imag();
      acc.magnitudes[k] += std::sqrt(re * re + im * im);
    }
    ++acc.spectra;
  }
  acc.chunk.clear();
}

double quantisation_step(const audio::BlockReader& reader) {
  const std::optional<unsigned> bits = reader.integer_bits();
  if (!bits) return 1e-7;
  if (*bits < 2) return 1.0;
  return 1.0 / std::ldexp(1.0, static_cast<int>(*bits) - 1);
}

// A block whose non-finite samples read as 0: the block itself when it has
// none, else a copy in `scratch`. Returns the count of such samples and the
// block's first frame that holds one, and the same of the samples past
// kLoudestMeasuredSample (which are kept as they are).
struct CleanBlock {
  std::vector<const double*> channels;
  std::uint64_t bad = 0;
  std::size_t first_bad_frame = 0;
  std::uint64_t loud = 0;
  std::size_t first_loud_frame = 0;
};

CleanBlock clean_block(std::span<const double* const> in, std::size_t frames, std::vector<double>& scratch) {
  CleanBlock out;
  out.channels.assign(in.begin(), in.end());
  // The magnitude of a double orders as its bits without the sign, and a
  // value that is not finite lies past any number: one pass of integer
  // tests without a branch tells whether the block needs a closer look.
  constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFull;
  constexpr std::uint64_t kLoudestBits = std::bit_cast<std::uint64_t>(kLoudestMeasuredSample);
  std::uint64_t seen = 0;
  for (const double* channel : in)
    for (std::size_t i = 0; i < frames; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, channel + i, sizeof bits);
      seen |= static_cast<std::uint64_t>((bits & kMagnitude) > kLoudestBits);
    }
  if (seen == 0) return out;
  std::size_t first = frames, first_loud = frames;
  for (const double* channel : in)
    for (std::size_t i = 0; i < frames; ++i) {
      if (!std::isfinite(channel[i])) {
        ++out.bad;
        first = std::min(first, i);
      } else if (std::fabs(channel[i]) > kLoudestMeasuredSample) {
        ++out.loud;
        first_loud = std::min(first_loud, i);
      }
    }
  out.first_loud_frame = first_loud;
  if (out.bad == 0) return out;
  out.first_bad_frame = first;
  scratch.resize(in.size() * frames);
  for (std::size_t c = 0; c < in.size(); ++c) {
    double* copy = scratch.data() + c * frames;
    for (std::size_t i = 0; i < frames; ++i) copy[i] = kdsp::finite_or_zero(in[c][i]);
    out.channels[c] = copy;
  }
  return out;
}

// How many samples of the file are at fault, and where the first lies: "1
// sample <one>, at frame F (t s)" or "N samples <many>, the first at ...".
std::string faulty_samples_text(std::uint64_t count, std::uint64_t first_frame, std::uint32_t sample_rate,
                                const char* one, const char* many) {
  const double seconds = static_cast<double>(first_frame) / (sample_rate == 0 ? 1.0 : sample_rate);
  char at[64];
  std::snprintf(at, sizeof at, "frame %llu (%.3f s)", static_cast<unsigned long long>(first_frame), seconds);
  if (count == 1) return std::string("1 sample ") + one + ", at " + at + "; the file is not measured";
  return std::to_string(count) + " samples " + many + ", the first at " + at + "; the file is not measured";
}

// Samples that are not numbers leave no figure standing: measured as
// silence, a file that went infinite would read as the floor.
std::string non_finite_failure(std::uint64_t count, std::uint64_t first_frame, std::uint32_t sample_rate) {
  return faulty_samples_text(count, first_frame, sample_rate, "is not a number (NaN or infinite)",
                             "are not numbers (NaN or infinite)");
}

// Samples past +60 dBFS are no level a file can mean (gains stacked on
// gains, a float held at its limit): measured, they would read as hundreds
// of dB.
std::string too_loud_failure(std::uint64_t count, std::uint64_t first_frame, std::uint32_t sample_rate) {
  return faulty_samples_text(count, first_frame, sample_rate, "lies past +60 dBFS (no file can mean it)",
                             "lie past +60 dBFS (no file can mean them)");
}

// The frames whose mono value passes the sounding gate: their count and
// sum of squares.
struct GatedSums {
  std::uint64_t count = 0;
  double sum_squares = 0.0;
};

// Where the gate stands for a peak: 80 dB under it, never under one step.
double sounding_gate(double peak, double quantisation_step) { return std::max(peak * 1e-4, quantisation_step); }

// A frame this far above the gate of the peak so far counts whatever the
// final peak, unless that peak rises 24 dB higher still; and none under
// -68 dBFS is taken as sure, so that a peak up to +12 dBFS after them never
// leaves a frame wrongly counted.
constexpr double kSureRatio = 16.0;
constexpr double kSureAtLeast = 4e-4;

// Channel buffers for reading a file a block at a time; with `before`, each
// channel's block follows the `before` samples read ahead of it (zeros at
// the file's start) once `keep_before` has run after every block.
struct Blocks {
  explicit Blocks(std::size_t channels, std::size_t before = 0)
      : before(before), storage(channels * (before + kMeasureBlockFrames), 0.0), pointers(channels),
        mono(kMeasureBlockFrames) {
    for (std::size_t c = 0; c < channels; ++c)
      pointers[c] = storage.data() + c * (before + kMeasureBlockFrames) + before;
  }
  std::span<const double* const> in() const { return {pointers.data(), pointers.size()}; }
  // A channel's samples before the block, then the block.
  const double* line(std::size_t channel) const { return pointers[channel] - before; }
  void keep_before(std::size_t frames) {
    for (double* block : pointers) std::memmove(block - before, block - before + frames, before * sizeof(double));
  }

  std::size_t before;
  std::vector<double> storage;
  std::vector<double*> pointers;
  std::vector<double> mono;
};

Error reading_error(Error error) { return Error("reading: " + error.message); }

// Reads the whole data of an open file a block at a time. A read that fails
// fails the measurement: figures of part of a file must not pass for the
// whole file's.
template <class Push>
Status read_blocks(audio::BlockReader& reader, Blocks& blocks, Push push) {
  for (;;) {
    auto got = reader.read_wide(std::span<double* const>(blocks.pointers), kMeasureBlockFrames);
    if (!got) return reading_error(std::move(got).error());
    if (*got == 0) return {};
    push(*got);
  }
}

// The gate by a second reading of the file, for the one case the state
// cannot settle (see `finish_measure`).
Status gate_pass(const std::string& path, double threshold, GatedSums& out) {
  auto reader = open_wav_stream(path);
  if (!reader) return std::move(reader).error();
  Blocks blocks((*reader)->channels());
  std::vector<double> scratch;
  return read_blocks(**reader, blocks, [&](std::size_t frames) {
    const CleanBlock clean = clean_block(blocks.in(), frames, scratch);
    mono_mix(clean.channels, frames, blocks.mono.data());
    std::uint64_t count = out.count;
    double sum_squares = out.sum_squares;
    for (std::size_t i = 0; i < frames; ++i) {
      const double m = blocks.mono[i];
      if (std::fabs(m) > threshold) {
        ++count;
        sum_squares += m * m;
      }
    }
    out.count = count;
    out.sum_squares = sum_squares;
  });
}

MeasuredFile failed(std::string error) {
  MeasuredFile result;
  result.error = std::move(error);
  return result;
}

void append(std::vector<Measurement>& out, const char* channel, const char* unit, double value,
            double floor) {
  out.push_back(Measurement{channel, value, floor, unit});
}

std::vector<Measurement> build_measurements(const MeasureState& st, const GatedSums& gated,
                                            const LoudnessSummary& loudness) {
  std::vector<Measurement> out;
  const double q = st.quantisation_step;
  const double n = static_cast<double>(st.frames);
  const double ms = gated.sum_squares / static_cast<double>(gated.count);
  const double f = step_floor(q, st.peak);
  const double peak_db = st.peak > 0.0 ? db(st.peak) : -144.0;
  append(out, "level.peak", "dBFS", peak_db, f);
  append(out, "level.rms", "dBFS", ms > 0.0 ? db(std::sqrt(ms)) : -144.0, f);
  if (ms > 0.0) append(out, "level.crest", "dB", peak_db - db(std::sqrt(ms)), 2.0 * f);
  append(out, "level.sounding", "", static_cast<double>(gated.count) / n, 1.0 / n);

  const std::uint32_t fs = st.sample_rate;
  if (st.frames >= kSpectrumSize) {
    if (auto spectrum = average_spectrum(st.spectrum)) {
      if (auto centroid = spectral_centroid(*spectrum, fs))
        append(out, "spectrum.centroid", "Hz", *centroid, fs / 4096.0);
      if (auto low = spectral_low_ratio(*spectrum, fs))
        append(out, "spectrum.low_ratio", "", *low, 0.00048828125);
    }
  }
  if (st.channels == 2) {
    if (auto correlation = stereo_correlation(st.stereo))
      append(out, "stereo.correlation", "", *correlation, 1.0 / std::sqrt(n));
  }
  auto g = [q](double lufs) { return step_floor(q, std::pow(10.0, lufs / 20.0)); };
  if (loudness.integrated) append(out, "loudness.integrated", "LUFS", *loudness.integrated, g(*loudness.integrated));
  if (loudness.momentary_max)
    append(out, "loudness.momentary_max", "LUFS", *loudness.momentary_max, g(*loudness.momentary_max));
  if (loudness.short_term_max)
    append(out, "loudness.short_term_max", "LUFS", *loudness.short_term_max, g(*loudness.short_term_max));
  if (loudness.range && loudness.range_low)
    append(out, "loudness.range", "LU", *loudness.range, 2.0 * g(*loudness.range_low));
  const double t = loudness.true_peak;
  if (t > 0.0) {
    const double l = std::max(1u, loudness.oversampling);
    const double interpolation = -db(std::cos(std::numbers::pi / (2.0 * l)));
    append(out, "loudness.true_peak", "dBTP", db(t), std::max(interpolation, step_floor(q, t)));
  }
  return out;
}

// JSON numbers: the shortest text that reads back to the same f64, laid out
// as plain digits up to 16 integer places and from 1e-5 on, scientific
// beyond; non-finite numbers as null.
void write_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string text(buffer, end);
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(text.substr(e + 1));
  const int n = static_cast<int>(digits.size());
  const int k = exponent + 1;
  out += sign;
  if (n <= k && k <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k - n), '0');
    out += ".0";
  } else if (0 < k && k <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(k));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(k));
  } else if (-5 < k && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
}

void write_numbers(std::string& out, const std::vector<double>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    write_number(out, values[i]);
  }
  out += ']';
}

}  // namespace

MeasureState new_measure_state(std::uint32_t sample_rate, std::size_t channels, std::uint32_t h,
                               double quantisation_step) {
  MeasureState st;
  st.channels = std::max<std::size_t>(channels, 1);
  st.sample_rate = sample_rate;
  st.quantisation_step = quantisation_step;
  // Chunks of 4096 frames, divided by 256 and taken upwards.
  const std::uint64_t whole = h >> 20;
  st.spectrum.stride = std::max<std::uint64_t>(1, whole + ((h & 0xFF000u) != 0 ? 1 : 0));
  st.spectrum.max_chunks = h >> 12;
  st.spectrum.chunk.reserve(kSpectrumSize);
  st.meter = new_loudness_meter(sample_rate, st.channels);
  st.block_peaks.assign(st.channels, 0.0);
  return st;
}

void mono_mix(std::span<const double* const> channels, std::size_t frames, double* mono) {
  const double count = static_cast<double>(channels.size());
  if (channels.size() == 2) {
    // The same sum as below, spelt out so that it vectorises.
    const double* left = channels[0];
    const double* right = channels[1];
    for (std::size_t i = 0; i < frames; ++i) mono[i] = ((0.0 + left[i]) + right[i]) / 2.0;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    for (const double* channel : channels) sum += channel[i];
    mono[i] = sum / count;
  }
}

namespace {

// Sorts a block's frames for the sounding gate by the gate of the peak up
// to each frame (which only rises): sure to count, undecided, or never to
// count. Frame by frame, so that the sorting, and with it the order of the
// sums, does not depend on how the frames came in blocks.
void sort_for_gate(SoundingGate& g, const double* mono, std::size_t frames, double peak, double quantisation_step) {
  std::uint64_t loud = g.loud;
  double loud_sum = g.loud_sum, loud_min = g.loud_min;
  double gate = sounding_gate(peak, quantisation_step);
  double sure = std::max(kSureRatio * gate, kSureAtLeast);
  for (std::size_t i = 0; i < frames; ++i) {
    const double m = mono[i];
    const double a = std::fabs(m);
    if (a > peak) {
      peak = a;
      gate = sounding_gate(peak, quantisation_step);
      sure = std::max(kSureRatio * gate, kSureAtLeast);
    }
    if (a > sure) {
      ++loud;
      loud_sum += m * m;
      loud_min = std::min(loud_min, a);
    } else if (a > gate) {
      g.near.push_back(m);
    }
  }
  g.loud = loud;
  g.loud_sum = loud_sum;
  g.loud_min = loud_min;
  // Undecided frames that the risen gate now leaves out go; thinning out
  // only when the list has doubled keeps the work per frame constant.
  if (g.near.size() >= 2 * g.near_compacted + 4096) {
    std::erase_if(g.near, [gate](double m) { return !(std::fabs(m) > gate); });
    g.near_compacted = g.near.size();
  }
}

// The gate's sums from the sorted frames. False in `settled` when a frame
// taken as sure lies under the final gate after all.
GatedSums gate_from_state(const MeasureState& st, bool& settled) {
  const double gate = sounding_gate(st.peak, st.quantisation_step);
  settled = !(st.gate.loud_min <= gate);
  GatedSums out{st.gate.loud, st.gate.loud_sum};
  for (const double m : st.gate.near) {
    if (std::fabs(m) > gate) {
      ++out.count;
      out.sum_squares += m * m;
    }
  }
  return out;
}

// The result of a finished pass, the gate's sums given.
MeasuredFile finish_with_gate(MeasureState& st, GatedSums gated) {
  MeasuredFile result;
  result.sample_rate = st.sample_rate;
  result.channels = static_cast<std::uint16_t>(st.channels);
  if (st.frames == 0) {
    result.error = kDecodedNoSamples;
    return result;
  }
  if (gated.count == 0) {
    gated.count = st.frames;
    gated.sum_squares = st.sum_squares;
  }
  if (st.non_finite > 0) {
    result.error = non_finite_failure(st.non_finite, st.first_non_finite_frame, st.sample_rate);
    return result;
  }
  if (st.too_loud > 0) {
    result.error = too_loud_failure(st.too_loud, st.first_too_loud_frame, st.sample_rate);
    return result;
  }
  const LoudnessSummary loudness = finish_loudness(std::move(st.meter));
  result.measurements = build_measurements(st, gated, loudness);
  result.frames = st.frames;
  result.seconds = static_cast<double>(st.frames) / (st.sample_rate == 0 ? 1.0 : st.sample_rate);
  return result;
}

// The figures of the mono mix: its peak and sum of squares, the sounding
// gate's sorting and the spectrum's chunks.
// `at` is the frame of the file where the block begins.
void push_mono_levels(MeasureState& st, std::span<const double* const> channels, std::size_t frames,
                      std::uint64_t at) {
  st.mono.resize(std::max(st.mono.size(), frames));
  mono_mix(channels, frames, st.mono.data());
  const double* mono = st.mono.data();
  // The sums run in locals, each in frame order: the same additions as
  // frame by frame, without a trip through memory for every one.
  const double peak_before = st.peak;
  double peak = st.peak, sum_squares = st.sum_squares;
  for (std::size_t i = 0; i < frames; ++i) {
    const double m = mono[i];
    if (std::fabs(m) > peak) peak = std::fabs(m);
    sum_squares += m * m;
  }
  st.peak = peak;
  st.sum_squares = sum_squares;
  sort_for_gate(st.gate, mono, frames, peak_before, st.quantisation_step);
  // Chunk g holds frames 4096 g to 4096 g + 4095; whole runs of a block go
  // into the chunks that are analysed.
  SpectrumAccumulator& acc = st.spectrum;
  for (std::size_t i = 0; i < frames;) {
    const std::uint64_t chunk_index = (at + i) >> 12;
    const std::size_t run = std::min<std::size_t>(frames - i, kSpectrumSize - ((at + i) & (kSpectrumSize - 1)));
    if (chunk_index < acc.max_chunks && chunk_index % acc.stride == 0) {
      acc.chunk.insert(acc.chunk.end(), mono + i, mono + i + run);
      if (acc.chunk.size() == kSpectrumSize) add_chunk_spectrum(acc);
    }
    i += run;
  }
}

// The sums of a stereo block's two channels, for their correlation.
void push_stereo_sums(MeasureState& st, std::span<const double* const> channels, std::size_t frames) {
  if (st.channels == 2) {
    StereoSums& s = st.stereo;
    double sum_l = s.sum_l, sum_r = s.sum_r, sum_ll = s.sum_ll, sum_rr = s.sum_rr, sum_lr = s.sum_lr;
    const double* left = channels[0];
    const double* right = channels[1];
    for (std::size_t i = 0; i < frames; ++i) {
      const double l = left[i];
      const double r = right[i];
      sum_l += l;
      sum_r += r;
      sum_ll += l * l;
      sum_rr += r * r;
      sum_lr += l * r;
    }
    // n counts frames; adding 1 at a time is exact far beyond any file.
    s.n += static_cast<double>(frames);
    s.sum_l = sum_l;
    s.sum_r = sum_r;
    s.sum_ll = sum_ll;
    s.sum_rr = sum_rr;
    s.sum_lr = sum_lr;
  }
}

void push_levels(MeasureState& st, std::span<const double* const> channels, std::size_t frames) {
  push_mono_levels(st, channels, frames, st.frames);
  push_stereo_sums(st, channels, frames);
}

// Counts the block's non-finite samples; the block with them at 0.
// `at` is the frame of the file where the block begins.
CleanBlock clean_counted(MeasureState& st, std::span<const double* const> in, std::size_t frames, std::uint64_t at,
                         std::vector<double>& scratch) {
  CleanBlock clean = clean_block(in.first(st.channels), frames, scratch);
  if (clean.bad > 0) {
    if (st.non_finite == 0) st.first_non_finite_frame = at + clean.first_bad_frame;
    st.non_finite += clean.bad;
  }
  if (clean.loud > 0) {
    if (st.too_loud == 0) st.first_too_loud_frame = at + clean.first_loud_frame;
    st.too_loud += clean.loud;
  }
  return clean;
}


// A block whose samples are all finite numbers, as integer samples always are.
void push_finite_block(MeasureState& st, std::span<const double* const> in, std::size_t frames) {
  push_levels(st, in, frames);
  push_loudness_block(st.meter, in, frames);
  st.frames += frames;
}

// The threaded pass. Each thread takes a job of its own and reads the file
// itself into buffers of its own, a block at a time: the job that weighs
// the channels (K-weighting and the 100 ms sums), the job that takes the
// mono levels, the spectrum, the stereo sums and the counts, and, with
// three threads or more, the true peak, over the whole file or over ranges
// of it. On two threads the true peak has no job of its own: the weighing
// and the rest each take a share of it from the blocks they read anyway.
// A file's pages come from the cache again for each job, which costs far
// less than handing every block from the core that read it to the cores
// that use it: blocks passed between threads through a ring of shared
// slots cost two threads a fifth more CPU than one, most of it in writing
// each block into memory another core had just read. Every job that
// carries state from block to block (all but the true peak) is one
// thread's, in file order, so each figure is summed in the order one
// thread sums it; the true peak of a block needs only the block and the 23
// samples before it, and the largest value is the same in any order.
enum class PassJob { weigh, rest, true_peak };

// A weigh or rest job's share of the true peak: the file in units of one
// block, in runs of `kPeakRunUnits`, and of each run the units from
// `first`, `count` of them. Shares by the units' place in a run need
// neither the file's length nor a header that tells it right.
constexpr std::uint64_t kPeakRunUnits = 16;
struct PeakUnits {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool takes(std::uint64_t unit) const {
    const std::uint64_t place = unit % kPeakRunUnits;
    return place >= first && place < first + count;
  }
};

// The weighing's share on two threads, from the CPU each job took on a
// six-minute stereo 48 kHz file, each reading it for itself: the weighing
// 0.28 s, the rest 0.20 s, and the true peak 0.23 s when taken from blocks
// already read (0.31 s as a job of its own, its reading included). Jobs of
// equal cost, 0.28 + 0.23 x = 0.20 + 0.23 (1 - x), give the weighing
// x = 0.33 of the true peak: 5 units of every 16, with which the two jobs
// measured within a few per cent of each other.
constexpr std::uint64_t kWeighPeakUnits = 5;

struct PassPlan {
  PassJob job;
  std::uint64_t from = 0;  // a true-peak job's range of frames
  std::uint64_t to = 0;
  PeakUnits peak_units{};  // a weigh or rest job's share of the true peak
};

// The jobs for `threads` threads: one each.
std::vector<PassPlan> pass_plans(std::size_t threads, std::optional<std::uint64_t> total_frames) {
  if (threads <= 2) {
    return {{.job = PassJob::weigh, .peak_units = {0, kWeighPeakUnits}},
            {.job = PassJob::rest, .peak_units = {kWeighPeakUnits, kPeakRunUnits - kWeighPeakUnits}}};
  }
  std::vector<PassPlan> plans{{.job = PassJob::weigh}, {.job = PassJob::rest}};
  const std::uint64_t total = total_frames.value_or(std::numeric_limits<std::uint64_t>::max());
  // Ranges need the file's length; without it one job takes the whole.
  const std::size_t ranges = total_frames ? threads - plans.size() : 1;
  for (std::size_t r = 0; r < ranges; ++r) {
    plans.push_back({PassJob::true_peak, total / ranges * r, r + 1 == ranges ? total : total / ranges * (r + 1)});
  }
  return plans;
}

// What a job found of the true peak: the largest value over its share,
// where its reading ended (the file's end, when that came first) and each
// channel's 23 samples before that end, oldest first.
struct RangePeak {
  double peak = 0.0;
  std::uint64_t end = 0;
  std::vector<double> last;  // channels x 23
};

// The true peak of a block's frames in `units`, the block read at frame
// `at` of the file behind the samples before it.
double peak_share(const TruePeakDetector& detector, const Blocks& blocks, std::size_t channels, PeakUnits units,
                  std::uint64_t at, std::size_t frames) {
  double peak = 0.0;
  for (std::uint64_t f = at; f < at + frames && units.count > 0;) {
    const std::uint64_t unit = f / kMeasureBlockFrames;
    const std::uint64_t end = std::min<std::uint64_t>((unit + 1) * kMeasureBlockFrames, at + frames);
    if (units.takes(unit)) {
      for (std::size_t c = 0; c < channels; ++c)
        peak = std::max(peak, true_peak_after_history(detector, blocks.line(c) + (f - at),
                                                      static_cast<std::size_t>(end - f)));
    }
    f = end;
  }
  return peak;
}

// The weighing or the mono and stereo figures and the counts, from the
// file's start, as the thread's share of `st`, and the true peak of the
// plan's units.
Result<RangePeak> levels_job(audio::BlockReader& reader, MeasureState& st, const PassPlan& plan,
                             bool may_hold_non_finite) {
  const bool weigh = plan.job == PassJob::weigh;
  const bool rest = plan.job == PassJob::rest;
  Blocks blocks(reader.channels(), kTruePeakHistory);
  std::vector<double> energy(st.channels * kMeasureBlockFrames);
  std::vector<double*> energies(st.channels);
  for (std::size_t c = 0; c < st.channels; ++c) energies[c] = energy.data() + c * kMeasureBlockFrames;
  std::vector<std::size_t> every(st.channels);
  for (std::size_t c = 0; c < st.channels; ++c) every[c] = c;
  const std::vector<const double*> weighed(energies.begin(), energies.end());
  std::vector<double> scratch;
  RangePeak found;
  std::uint64_t at = 0;
  Status read = read_blocks(reader, blocks, [&](std::size_t frames) {
    const std::span<const double* const> in = blocks.in().first(st.channels);
    if (may_hold_non_finite) {
      // Counted once, by the job that keeps the counts. The cleaned block
      // goes back into the buffers, where the true peak finds the samples
      // before the next block.
      const CleanBlock clean = rest ? clean_counted(st, in, frames, at, scratch) : clean_block(in, frames, scratch);
      if (clean.bad > 0)
        for (std::size_t c = 0; c < st.channels; ++c) std::copy_n(clean.channels[c], frames, blocks.pointers[c]);
    }
    if (weigh) {
      weigh_channels(st.meter, every, in, frames, energies);
      sum_block_energies(st.meter, weighed, frames);
    }
    if (rest) {
      push_levels(st, in, frames);
      st.frames += frames;
    }
    found.peak = std::max(found.peak, peak_share(st.meter.detector, blocks, st.channels, plan.peak_units, at, frames));
    blocks.keep_before(frames);
    at += frames;
  });
  if (!read) return std::move(read).error();
  found.end = at;
  for (std::size_t c = 0; c < st.channels; ++c)
    found.last.insert(found.last.end(), blocks.line(c), blocks.line(c) + kTruePeakHistory);
  return found;
}

// The true peak of frames [from, to) of the file (to its end at most).
Result<RangePeak> true_peak_job(audio::BlockReader& reader, const TruePeakDetector& detector, std::uint64_t from,
                                std::uint64_t to, bool may_hold_non_finite) {
  const std::size_t channels = reader.channels();
  constexpr std::size_t kBefore = kTruePeakHistory;
  // Per channel: the 23 samples before the block, then the block.
  std::vector<double> signal(channels * (kBefore + kMeasureBlockFrames), 0.0);
  std::vector<double*> into(channels);
  auto set_into = [&](std::size_t offset) {
    for (std::size_t c = 0; c < channels; ++c) into[c] = signal.data() + c * (kBefore + kMeasureBlockFrames) + offset;
  };
  auto clean = [&](std::size_t frames) {
    if (!may_hold_non_finite) return;
    for (double* x : into)
      for (std::size_t i = 0; i < frames; ++i) x[i] = kdsp::finite_or_zero(x[i]);
  };
  // The samples before the range, where there are any; zeros before the
  // file's start, as a detector that starts from silence has.
  const std::uint64_t history = std::min<std::uint64_t>(from, kBefore);
  if (history > 0) {
    if (Status sought = reader.seek(from - history); !sought) return reading_error(std::move(sought).error());
    set_into(kBefore - history);
    auto got = reader.read_wide(std::span<double* const>(into), static_cast<std::size_t>(history));
    if (!got) return reading_error(std::move(got).error());
    clean(*got);
  }
  RangePeak found;
  set_into(kBefore);
  std::uint64_t at = from;
  while (at < to) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kMeasureBlockFrames, to - at));
    auto got = reader.read_wide(std::span<double* const>(into), wanted);
    if (!got) return reading_error(std::move(got).error());
    const std::size_t frames = *got;
    if (frames == 0) break;
    clean(frames);
    for (std::size_t c = 0; c < channels; ++c) {
      double* line = signal.data() + c * (kBefore + kMeasureBlockFrames);
      found.peak = std::max(found.peak, true_peak_after_history(detector, line, frames));
      std::memmove(line, line + frames, kBefore * sizeof(double));
    }
    at += frames;
  }
  found.end = at;
  for (std::size_t c = 0; c < channels; ++c) {
    const double* line = signal.data() + c * (kBefore + kMeasureBlockFrames);
    found.last.insert(found.last.end(), line, line + kBefore);
  }
  return found;
}

enum class ThreadedPass { done, no_threads, failed, read_failed };

// The first pass on the crew and the caller's thread, `reader` (at the
// file's start) for the caller's job, readers of their own for the others.
ThreadedPass first_pass_on_threads(const std::string& path, audio::BlockReader& reader, MeasureState& st,
                                   std::size_t workers, Status& read_status) {
  audio::BlockCrew crew(audio::crew_size(workers));
  if (crew.size() == 0) return ThreadedPass::no_threads;
  // Integer samples are always finite numbers.
  const bool may_hold_non_finite = !reader.integer_bits().has_value();
  const std::vector<PassPlan> plans = pass_plans(crew.size() + 1, reader.total_frames());
  std::vector<Status> statuses(plans.size());
  std::vector<RangePeak> peaks(plans.size());
  auto run_job = [&](std::size_t j, audio::BlockReader& own) {
    const PassPlan& plan = plans[j];
    Result<RangePeak> peak = plan.job == PassJob::true_peak
                                 ? true_peak_job(own, st.meter.detector, plan.from, plan.to, may_hold_non_finite)
                                 : levels_job(own, st, plan, may_hold_non_finite);
    if (!peak) {
      statuses[j] = std::move(peak).error();
      return;
    }
    peaks[j] = std::move(*peak);
  };
  crew.start([&](std::size_t worker) {
    for (std::size_t j = worker + 1; j < plans.size(); j += crew.size()) {
      auto opened = open_wav_stream(path);
      if (!opened) {
        statuses[j] = reading_error(std::move(opened).error());
        continue;
      }
      run_job(j, **opened);
    }
  });
  bool mine_ok = true;
  try {
    run_job(0, reader);
  } catch (...) {
    mine_ok = false;
  }
  if (!crew.finish() || !mine_ok) return ThreadedPass::failed;
  for (Status& status : statuses) {
    if (!status) {
      read_status = std::move(status);
      return ThreadedPass::read_failed;
    }
  }
  // The detector as at the file's end: its closing zeros still follow.
  double peak = 0.0;
  for (const RangePeak& p : peaks) peak = std::max(peak, p.peak);
  const RangePeak& last = peaks.back();
  for (std::size_t c = 0; c < st.channels && !last.last.empty(); ++c)
    end_true_peak_history(st.meter.detector, c, last.last.data() + c * kTruePeakHistory, last.end);
  close_true_peak_block(st.meter.detector, static_cast<std::size_t>(last.end % kTruePeakTaps), peak);
  return ThreadedPass::done;
}

}  // namespace

void push_measure_block(MeasureState& st, std::span<const double* const> in, std::size_t frames) {
  const CleanBlock clean = clean_counted(st, in, frames, st.frames, st.clean);
  push_finite_block(st, clean.channels, frames);
}

std::size_t measure_piece_count(const MeasureState& st) { return 2 + st.channels; }

void push_measure_piece(MeasureState& st, std::size_t piece, std::span<const double* const> in, std::size_t frames,
                        MeasureScratch& scratch) {
  if (piece == 0) {
    const CleanBlock clean = clean_counted(st, in, frames, st.frames, st.clean);
    push_levels(st, clean.channels, frames);
    st.frames += frames;
    return;
  }
  if (piece == 1) {
    // The weighting takes a sample that is not a number as 0 itself.
    scratch.energy.resize(st.channels * frames);
    std::vector<std::size_t> every(st.channels);
    std::vector<double*> energies(st.channels);
    for (std::size_t c = 0; c < st.channels; ++c) {
      every[c] = c;
      energies[c] = scratch.energy.data() + c * frames;
    }
    weigh_channels(st.meter, every, in, frames, energies);
    const std::vector<const double*> weighed(energies.begin(), energies.end());
    sum_block_energies(st.meter, weighed, frames);
    return;
  }
  const std::size_t c = piece - 2;
  st.block_peaks[c] = channel_true_peak(st.meter.detector, c, in[c], frames, scratch.signal);
}

void close_measure_block(MeasureState& st, std::size_t frames) {
  double peak = 0.0;
  for (double& p : st.block_peaks) {
    peak = std::max(peak, p);
    p = 0.0;
  }
  close_true_peak_block(st.meter.detector, frames, peak);
}

std::optional<std::vector<double>> average_spectrum(const SpectrumAccumulator& acc) {
  if (acc.spectra == 0) return std::nullopt;
  std::vector<double> average(acc.magnitudes);
  for (double& v : average) v /= static_cast<double>(acc.spectra);
  return average;
}

std::optional<double> spectral_centroid(const std::vector<double>& a, std::uint32_t sample_rate) {
  // Without a sample rate there are no frequencies to weigh.
  if (sample_rate == 0) return std::nullopt;
  const double bin_hz = sample_rate / 4096.0;
  double weighted = 0.0;
  double total = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    weighted += static_cast<double>(k) * bin_hz * a[k];
    total += a[k];
  }
  if (!(total > 0.0)) return std::nullopt;
  return weighted / total;
}

std::optional<double> spectral_low_ratio(const std::vector<double>& a, std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::nullopt;
  const double bin_hz = sample_rate / 4096.0;
  double total = 0.0;
  for (double v : a) total += v;
  if (!(total > 0.0)) return std::nullopt;
  const double bins = std::round(200.0 / bin_hz);
  const std::size_t limit =
      bins >= static_cast<double>(a.size()) ? a.size() : static_cast<std::size_t>(std::max(bins, 0.0));
  double low = 0.0;
  for (std::size_t k = 0; k < limit; ++k) low += a[k];
  return low / total;
}

std::optional<double> stereo_correlation(const StereoSums& s) {
  if (s.n == 0.0) return std::nullopt;
  const double ml = s.sum_l / s.n;
  const double mr = s.sum_r / s.n;
  const double vl = s.sum_ll - s.n * ml * ml;
  const double vr = s.sum_rr - s.n * mr * mr;
  if (!(vl * vr > 0.0)) return std::nullopt;
  return std::clamp((s.sum_lr - s.n * ml * mr) / std::sqrt(vl * vr), -1.0, 1.0);
}

MeasuredFile finish_measure(MeasureState& st) {
  bool settled = true;
  return finish_with_gate(st, gate_from_state(st, settled));
}

MeasuredFile measure_audio_file(const std::string& path, const MeasureOptions& options) {
  const std::string ext = measured_extension(path);
  if (ext != "wav") return failed(ext + " is not decoded by this build; render WAV for measurement");

  auto opened = open_wav_stream(path);
  if (!opened) return failed(opened.error().message);
  audio::BlockReader& reader = **opened;
  const std::uint32_t estimate = static_cast<std::uint32_t>(reader.total_frames().value_or(0));
  MeasureState st =
      new_measure_state(reader.sample_rate(), reader.channels(), estimate, quantisation_step(reader));
  // Without threads to be had, the caller's thread does it all; a worker
  // that failed leaves no figures to trust.
  Status read_status;
  const ThreadedPass threaded = options.threads > 1 && !options.on_block
                                    ? first_pass_on_threads(path, reader, st, options.threads - 1, read_status)
                                    : ThreadedPass::no_threads;
  if (threaded == ThreadedPass::failed) return failed("the measurement failed on one of its threads");
  if (threaded == ThreadedPass::no_threads) {
    Blocks blocks(reader.channels());
    // Integer samples are always finite: no search for any that are not.
    const bool may_hold_non_finite = !reader.integer_bits().has_value();
    read_status = read_blocks(reader, blocks, [&](std::size_t frames) {
      if (may_hold_non_finite)
        push_measure_block(st, blocks.in(), frames);
      else
        push_finite_block(st, blocks.in(), frames);
      if (options.on_block) options.on_block(blocks.in(), frames);
    });
  }
  if (!read_status) return failed(read_status.error().message);
  if (st.frames == 0) return finish_with_gate(st, {});

  bool settled = true;
  GatedSums gated = gate_from_state(st, settled);
  if (!settled) {
    gated = {};
    if (Status gate = gate_pass(path, sounding_gate(st.peak, st.quantisation_step), gated); !gate)
      return failed(gate.error().message);
  }
  return finish_with_gate(st, gated);
}

std::string serialize_level_curves(const LevelCurves& c) {
  std::string out = "{";
  const std::pair<const char*, const std::vector<double>*> series[] = {
      {"t", &c.t},           {"bar", &c.bar},           {"rms_db", &c.rms_db},
      {"peak_db", &c.peak_db}, {"correlation", &c.correlation}, {"centroid", &c.centroid},
      {"momentary", &c.momentary}, {"short_term", &c.short_term}};
  for (const auto& [name, values] : series) {
    json::append_quoted(out, name);
    out += ':';
    write_numbers(out, *values);
    out += ',';
  }
  json::append_quoted(out, "dominant");
  out += ":[";
  for (std::size_t i = 0; i < c.dominant.size(); ++i) {
    if (i > 0) out += ',';
    json::append_quoted(out, c.dominant[i]);
  }
  out += "],";
  json::append_quoted(out, "buses");
  out += ":[";
  for (std::size_t i = 0; i < c.buses.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    json::append_quoted(out, c.buses[i].first);
    out += ',';
    write_numbers(out, c.buses[i].second);
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace sorvani::loudness
