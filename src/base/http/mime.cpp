/*
 * Maps a file extension to its media type by binary search in a constant table. The search is only
 * right while the rows are in order, so a check run at compile time stops the build when a new row
 * is out of place. Nothing is allocated or changed at run time, so lookups need no lock.
 */
#include "base/http/mime.h"

#include <algorithm>
#include <iterator>

namespace sorvani::http {
namespace {

// One row of the table. Both views refer to string literals, which live as long as the program.
struct MediaType {
  std::string_view extension;  // lower case
  std::string_view type;
};

// Sorted by extension (byte order), for binary search.
constexpr MediaType kMediaTypes[] = {
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"amr", "audio/amr"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"caf", "audio/x-caf"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"drn", "application/octet-stream"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"kar", "audio/midi"},
    {"m3u", "audio/x-mpegurl"},
    {"m4a", "audio/m4a"},
    {"m4v", "video/mp4"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpga", "audio/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"pls", "audio/x-scpls"},
    {"png", "image/png"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"rmi", "audio/midi"},
    {"snd", "audio/basic"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"wave", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
};

constexpr bool sorted_by_extension() {
  for (std::size_t i = 1; i < std::size(kMediaTypes); ++i) {
    // Demands strictly rising order, so a duplicate extension fails too. Digits sort before
    // letters and a prefix before the longer word: "mp4" comes before "mpeg", and "aif" before
    // "aifc".
    if (!(kMediaTypes[i - 1].extension < kMediaTypes[i].extension)) return false;
  }
  return true;
}
static_assert(sorted_by_extension(), "the media types are looked up by binary search");

}  // namespace

std::optional<std::string_view> media_type_of_extension(std::string_view lower_extension) {
  // Finds the first row not below the key, which need not be a match: "jpe" lands on "jpeg", and a
  // key above "zst" on the end. The test below turns both into no result.
  const auto it = std::lower_bound(
      std::begin(kMediaTypes), std::end(kMediaTypes), lower_extension,
      [](const MediaType& row, std::string_view key) { return row.extension < key; });
  // The comparison is exact, so the caller must lower the case first: "WAV" is not found.
  if (it == std::end(kMediaTypes) || it->extension != lower_extension) return std::nullopt;
  return it->type;
}

}  // namespace sorvani::http
