#pragma once
// What is read back from the files a render leaves: the waveform peaks of
// a WAV file. (The bounces are measured from the blocks in hand as they
// are rendered, never read back.)

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace sorvani::render {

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

// The number of threads a render's parallel work uses: the crews' one
// sizing rule (audio::crew_size) with nothing asked.
std::size_t render_thread_count();

}  // namespace sorvani::render
