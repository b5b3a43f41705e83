/*
 * Gives magnitude spectra of a decimated signal, one per hop, by windowing the values from the
 * hop's start and running them through one reused FFT.
 */
#include "daw/arrange/frequency_bins.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "daw/fft/fft.h"

namespace sorvani::arrange {
namespace {

constexpr std::uint64_t kHopBlocks = kSpectrumBlocksPerHop;

}  // namespace

// Divides by the full length, not one less: 0 at n = 0, 1 at the middle.
double spectrum_window(std::size_t n) {
  return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kSpectrumValues);
}

// Never 0: the last hop may start at the signal's very end.
std::size_t spectra_count(std::size_t values) { return values / kHopBlocks + 1; }

Spectra::Spectra(Signal decimated) : signal_(decimated), fft_(std::make_unique<fft::RealFft>(kSpectrumValues)) {
  for (std::size_t n = 0; n < kSpectrumValues; ++n) hann_[n] = spectrum_window(n);
}

Spectra::~Spectra() = default;

std::size_t Spectra::count() const { return spectra_count(signal_.size()); }

Spectrum Spectra::at(std::size_t hop) {
  double* in = fft_->input();
  const std::size_t from = hop * kHopBlocks;
  // Writes each place, zeros past the end included, so nothing of an earlier call stays in the
  // buffer.
  for (std::size_t n = 0; n < kSpectrumValues; ++n) {
    in[n] = from + n < signal_.size() ? hann_[n] * static_cast<double>(signal_[from + n]) : 0.0;
  }
  fft_->execute();
  const std::complex<double>* bins = fft_->output();
  Spectrum out{};
  for (std::size_t k = 0; k < kSpectrumBins; ++k) {
    // Bin 0, the constant part, is skipped: out[0] is bin 1.
    const double re = bins[k + 1].real();
    const double im = bins[k + 1].imag();
    out[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  return out;
}

}  // namespace sorvani::arrange
