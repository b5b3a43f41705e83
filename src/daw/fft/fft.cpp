#include "daw/fft/fft.h"

#include <fftw3.h>

#include <cassert>
#include <cstring>
#include <mutex>

namespace sorvani {
namespace {
// FFTW's planner is not thread-safe; execution of a finished plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

struct Fft::Plan {
  fftw_complex* buffer = nullptr;
  fftw_plan plan = nullptr;
};

Fft::Fft(std::size_t size) : size_(size), plan_(std::make_unique<Plan>()) {
  std::lock_guard lock(planner_mutex());
  plan_->buffer = fftw_alloc_complex(size);
  plan_->plan = fftw_plan_dft_1d(static_cast<int>(size), plan_->buffer, plan_->buffer,
                                 FFTW_FORWARD, FFTW_ESTIMATE);
}

Fft::~Fft() {
  if (!plan_) return;
  std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(plan_->plan);
  fftw_free(plan_->buffer);
}

Fft::Fft(Fft&&) noexcept = default;
Fft& Fft::operator=(Fft&&) noexcept = default;

void Fft::forward(std::vector<std::complex<double>>& data) {
  assert(data.size() == size_);
  static_assert(sizeof(std::complex<double>) == sizeof(fftw_complex));
  std::memcpy(plan_->buffer, data.data(), size_ * sizeof(fftw_complex));
  fftw_execute(plan_->plan);
  std::memcpy(static_cast<void*>(data.data()), plan_->buffer, size_ * sizeof(fftw_complex));
}

}  // namespace sorvani
