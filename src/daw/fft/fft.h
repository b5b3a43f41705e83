#pragma once
// Complex forward FFT of a fixed size, unnormalised, over FFTW. A plan is
// made once per size and reused; one Fft object per thread.

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace sorvani::fft {

class Fft {
 public:
  explicit Fft(std::size_t size);
  ~Fft();
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;
  Fft(Fft&&) noexcept;
  Fft& operator=(Fft&&) noexcept;

  std::size_t size() const { return size_; }
  // Transforms `data` (exactly size() values) in place.
  void forward(std::vector<std::complex<double>>& data);

  // The transform's own buffers of size() values each: fill `input`, call
  // `execute`, read `output`. The same transform as `forward` without the
  // copies in and out.
  std::complex<double>* input();
  const std::complex<double>* output() const;
  void execute();

 private:
  struct Plan;
  std::size_t size_;
  std::unique_ptr<Plan> plan_;
};

// Forward FFT of a fixed size over real input, unnormalised: bins 0 to
// size() / 2 of the complex transform of the same values, in about half its
// time. One object per thread.
class RealFft {
 public:
  explicit RealFft(std::size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return size_; }
  // size() values in, size() / 2 + 1 bins out.
  double* input();
  const std::complex<double>* output() const;
  void execute();

 private:
  struct Plan;
  std::size_t size_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace sorvani::fft
