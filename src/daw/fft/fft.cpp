/*
 * Runs forward FFTs through FFTW, one over complex and one over real input. Each constructor
 * allocates its buffers and plans against them, so later runs reuse both; callers fill the input,
 * execute and read the output, and `forward` wraps that sequence in two copies. Planning and
 * teardown share one mutex, while execution takes no lock.
 */
#include "daw/fft/fft.h"

#include <fftw3.h>

#include <cassert>
#include <cstring>
#include <mutex>

namespace sorvani::fft {
namespace {
// FFTW's planner is not thread-safe; execution of a finished plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

// Out of place: FFTW then needs no copies of its own, and its estimated
// plans compute the same values as in place.
struct Fft::Plan {
  fftw_complex* input = nullptr;
  fftw_complex* output = nullptr;
  fftw_plan plan = nullptr;
};

Fft::Fft(std::size_t size) : size_(size), plan_(std::make_unique<Plan>()) {
  std::lock_guard lock(planner_mutex());
  plan_->input = fftw_alloc_complex(size);
  plan_->output = fftw_alloc_complex(size);
  // The estimate mode plans without touching the buffers; preserving the input lets a second run
  // use the same values.
  plan_->plan = fftw_plan_dft_1d(static_cast<int>(size), plan_->input, plan_->output, FFTW_FORWARD,
                                 FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
}

Fft::~Fft() {
  // Moving from an object leaves plan_ null, and then there is nothing to release.
  if (!plan_) return;
  std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(plan_->plan);
  fftw_free(plan_->input);
  fftw_free(plan_->output);
}

Fft::Fft(Fft&&) noexcept = default;
Fft& Fft::operator=(Fft&&) noexcept = default;

std::complex<double>* Fft::input() { return reinterpret_cast<std::complex<double>*>(plan_->input); }

const std::complex<double>* Fft::output() const {
  return reinterpret_cast<const std::complex<double>*>(plan_->output);
}

void Fft::execute() { fftw_execute(plan_->plan); }

void Fft::forward(std::vector<std::complex<double>>& data) {
  assert(data.size() == size_);
  static_assert(sizeof(std::complex<double>) == sizeof(fftw_complex));
  std::memcpy(plan_->input, data.data(), size_ * sizeof(fftw_complex));
  // No scaling is applied: four ones give 4 in bin 0 and 0 elsewhere.
  fftw_execute(plan_->plan);
  std::memcpy(static_cast<void*>(data.data()), plan_->output, size_ * sizeof(fftw_complex));
}

struct RealFft::Plan {
  double* input = nullptr;
  fftw_complex* output = nullptr;
  fftw_plan plan = nullptr;
};

RealFft::RealFft(std::size_t size) : size_(size), plan_(std::make_unique<Plan>()) {
  std::lock_guard lock(planner_mutex());
  plan_->input = fftw_alloc_real(size);
  // Real input makes the upper bins conjugates of the lower ones, so they are not stored: size 8
  // keeps bins 0 to 4.
  plan_->output = fftw_alloc_complex(size / 2 + 1);
  plan_->plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), plan_->input, plan_->output,
                                     FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
}

RealFft::~RealFft() {
  // This class cannot be moved from, so plan_ is still set here and needs no null test.
  std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(plan_->plan);
  fftw_free(plan_->input);
  fftw_free(plan_->output);
}

double* RealFft::input() { return plan_->input; }

const std::complex<double>* RealFft::output() const {
  return reinterpret_cast<const std::complex<double>*>(plan_->output);
}

void RealFft::execute() { fftw_execute(plan_->plan); }

}  // namespace sorvani::fft
