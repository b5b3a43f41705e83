#pragma once
// The files a render leaves and what is read back from them: measuring the
// bounces (each on a thread of its own, as many at once as there are
// processors), the waveform peaks of a WAV file, and measuring samples that
// a render made in memory through a scratch WAV file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "integrations/loudness/measure.h"
#include "records/render_report.h"

namespace sorvani::render {

// One bounce file to measure; `keep`: the file stays on disk afterwards.
struct BounceJob {
  std::string kind;  // "master", "bus" or "track"
  std::string id;
  std::string name;
  std::filesystem::path file;
  bool keep = true;
};

// Measures the file, deletes it unless kept (a failed delete is ignored),
// and gives its Bounce: `file` is the file's name when kept, empty
// otherwise; a file that cannot be measured has no measurements.
Bounce measure_bounce(const BounceJob& job);

// Every job measured, at most `threads` at a time (0: one per processor);
// the bounces in job order. Fails only when a measurement thread broke
// off ("measurement thread panicked") or none could be started.
Result<std::vector<Bounce>> measure_bounces(const std::vector<BounceJob>& jobs,
                                            std::size_t threads = 0);

// The lowest and highest mid value ((left + right) / 2) of each run of
// `per` frames (the last run holds what is left), each rounded to
// thousandths; 0 always lies between them. Fails with "<path>: <reason>"
// when the file does not open as WAV.
Result<std::vector<std::pair<float, float>>> compute_wav_peaks(const std::string& path,
                                                               std::size_t per);

// The peaks reply and cache file: {"peaks":[[low,high],...],"per":N}.
std::string peaks_json(const std::vector<std::pair<float, float>>& peaks, std::size_t per);

// The peaks of `source` as JSON, also kept in `cache` (written through a
// temporary file; a failed write only costs the next request a new pass).
Result<std::string> build_peaks_json(const std::string& source, const std::filesystem::path& cache);

// Measures interleaved stereo samples by writing them to a scratch WAV file
// in the system's temporary folder (created exclusively, under a name of
// its own), measuring it and removing it. A failed write gives no
// measurements and the error "could not write render to a scratch WAV: ...".
MeasuredFile analyse_rendered_samples(std::span<const float> samples, std::uint32_t sample_rate);

// The number of threads a render's parallel work uses: the processors the
// system reports, at most 16; 4 when it reports none.
std::size_t render_thread_count();

}  // namespace sorvani::render
