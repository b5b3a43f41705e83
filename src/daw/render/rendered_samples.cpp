/*
 * Measures samples held in memory by writing them to a temporary stereo WAV, measuring that file
 * by its path and removing it. Failures come back as text in the note, not as an error.
 */
#include "daw/render/rendered_samples.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs/fs.h"
#include "daw/audio/wav.h"
#include "integrations/loudness/measure.h"

namespace sorvani::render {
namespace {

std::filesystem::path scratch_wav_path() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The name is the clock in nanoseconds: 1.5 s after the epoch gives
  // sorvani-render-1500000000.wav. Two calls could read the same time, so it is the create-new
  // open below that keeps them apart.
  return folder / ("sorvani-render-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + ".wav");
}

}  // namespace

RenderedMeasurement analyse_rendered_samples(std::span<const float> samples, std::uint32_t sample_rate) {
  RenderedMeasurement result;
  const std::filesystem::path path = scratch_wav_path();
  // A new file only: a name someone placed in the shared temporary folder
  // beforehand (a link, say) is never written through, nor removed.
  auto writer = audio::WavWriter::create_new(path.string(), sample_rate, 2);
  if (!writer) {
    result.note = "could not write render to a scratch WAV: " + writer.error().one_line();
    return result;
  }
  Status written = writer.value().write_interleaved(samples);
  // Finalized only after a good write, so the note tells the first failure.
  if (written) written = writer.value().finalize();
  if (!written) {
    (void)fs::remove_file(path);
    result.note = "could not write render to a scratch WAV: " + written.error().one_line();
    return result;
  }
  loudness::MeasuredFile measured = loudness::measure_audio_file(path.string());
  (void)fs::remove_file(path);
  result.measurements = std::move(measured.measurements);
  // An error takes the note ahead of any notes, and the measurements taken above stay beside it.
  if (measured.error) {
    result.note = std::move(measured.error);
  } else if (!measured.notes.empty()) {
    std::string joined;
    // Notes "a" and "b" become "a; b".
    for (const std::string& note : measured.notes) joined += (joined.empty() ? "" : "; ") + note;
    result.note = std::move(joined);
  }
  return result;
}

}  // namespace sorvani::render
