#pragma once
// Where the peaks of a waveform are kept between requests, and whether a
// kept answer still holds: <project>/.cache/peaks/ holds one file per
// source, served as long as it is not older than its source.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvani::render {

std::filesystem::path peaks_cache_folder(const std::filesystem::path& project_dir);

// "track-<id>-<hash>.json": the hash (16 hex digits) is of the track's
// file text, so pointing a track at another file starts a new cache.
std::string track_peaks_cache_name(std::string_view id, std::string_view file);

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

// The cache's bytes when both files can be looked at, the cache is a
// regular file (not a link) and not older than the source; none otherwise.
std::optional<std::string> fresh_peaks_cache(const std::filesystem::path& cache,
                                             const std::filesystem::path& source);

}  // namespace sorvani::render
