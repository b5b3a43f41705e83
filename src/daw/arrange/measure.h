#pragma once
// Bar measurement of one audio file that plays from a given frame of the
// song: in one pass over its samples, one BarStats per bar (level, peak,
// crest, stereo width, spectral balance and centroid) and a decimated copy
// of its mid signal, which the stem-mix fit compares.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "records/arrangement.h"

namespace sorvani::audio {
class BlockReader;
}

namespace sorvani::arrange {

// Levels of a bar no frame reaches.
inline constexpr float kNoFramesDb = -150.0f;

struct BarMeasurement {
  std::vector<BarStats> bars;  // exactly as many as asked for, bar 0 first
  // One value per 16 song frames: the sum of mid ÷ 16 over the frames the
  // file covers, mid = (l + r) ÷ 2; 0 where the file does not reach.
  std::vector<float> decimated_mid;
  // Per spectrum of decimated_mid (kHighBands values each, one spectrum
  // every kSpectrumHop frames): the magnitude, over the spectrum's window
  // and weighed by it, of the mid signal's energy that a 16-frame block's
  // mean does not keep, what sounds above about 1.5 kHz and the decimated
  // signal cannot tell apart; first `high`, what the means of the blocks'
  // quarters keep of it (up to about 6 kHz: a lead's upper harmonics, a
  // snare's body), then `air`, the rest (hats, shakers). Energies, not
  // samples, so a note starting a frame later or a phase turned by part of
  // a sample changes them little. Summed up as the blocks are read, so no
  // value per block is kept, which would be twice decimated_mid's size.
  std::vector<float> high_bands;
};

// The length of the decimated signal of `bars` bars.
std::size_t decimated_length(double bar_frames, std::uint64_t bars);

// Measures the WAV file at `path`, whose first frame plays at song frame
// `offset`, over `bars` bars of `bar_frames` frames. Fails with "<path>:
// <reason>" when the file cannot be opened or is not a WAV file the reader
// takes. Safe to run on several threads at once.
Result<BarMeasurement> measure_wav_bars(const std::string& path, std::uint64_t offset,
                                        double bar_frames, std::uint64_t bars);

// The same over any reader of the source's own channels: left is channel
// 0, right the last channel. Reading stops at the end of the stream or at
// a read error; what was not read counts as not covered.
BarMeasurement measure_bars(audio::BlockReader& reader, std::uint64_t offset, double bar_frames,
                            std::uint64_t bars);

}  // namespace sorvani::arrange
