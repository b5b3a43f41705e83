#pragma once
// Short spectra of a decimated signal (one value per 16 frames, so up to
// 1.5 kHz at 48 kHz): 128 values, 43 ms, in bins of 23 Hz, fine enough to
// tell a bass note or a chord tone from its neighbours; one every
// kSpectrumHop frames.

#include <array>
#include <cstdint>
#include <memory>

#include "daw/arrange/fit.h"

namespace sorvani::fft {
class RealFft;
}

namespace sorvani::arrange {

// Frames from one spectrum to the next: a bar holds a few hundred.
inline constexpr std::uint64_t kSpectrumHop = 512;
// Bins 1 … 63 of each spectrum: all but the constant and the last.
inline constexpr std::size_t kSpectrumBins = 63;
// Decimated values a spectrum takes, and from one spectrum to the next.
inline constexpr std::size_t kSpectrumValues = 128;
inline constexpr std::size_t kSpectrumBlocksPerHop = kSpectrumHop / 16;

using Spectrum = std::array<float, kSpectrumBins>;
// The bands above the decimated signal's reach that a spectrum is given
// beside its bins (BarMeasurement::high_bands).
inline constexpr std::size_t kHighBands = 2;

// The Hann window's weight on value n of a spectrum's kSpectrumValues.
double spectrum_window(std::size_t n);
// Spectra of a decimated signal of `values` values, from its start to past
// its end.
std::size_t spectra_count(std::size_t values);

// The magnitudes of spectrum `hop`, which starts at frame hop ×
// kSpectrumHop, Hann-windowed. One object per thread.
class Spectra {
 public:
  explicit Spectra(Signal decimated);
  ~Spectra();
  Spectra(const Spectra&) = delete;
  Spectra& operator=(const Spectra&) = delete;

  // Spectra from the signal's start to past its end.
  std::size_t count() const;
  Spectrum at(std::size_t hop);

 private:
  Signal signal_;
  std::unique_ptr<fft::RealFft> fft_;
  std::array<double, kSpectrumValues> hann_{};
};

}  // namespace sorvani::arrange
