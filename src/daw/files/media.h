#pragma once
// Serving one audio (or JSON) file to the browser's audio element: content
// type from the name, Last-Modified, conditional requests, a single byte
// range, HEAD. The caller has already chosen the file; nothing here knows
// projects, sessions or tokens.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/message.h"

namespace sorvani::files {

inline constexpr std::size_t kMediaReadChunk = 65536;
inline constexpr std::string_view kMultipartRefused = "Cannot serve multipart range requests";

// The media type for a file path, decided by its extension alone
// (ASCII letters in any case): "audio/wav" for TAKE.WAV,
// "application/octet-stream" when there is no known extension.
std::string_view media_content_type(const std::filesystem::path& path);

// What a Range header asks of a file of `size` bytes.
struct ByteRange {
  enum class Kind { Whole, Single, Multiple, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // Single: the inclusive span
  std::uint64_t last = 0;
};

// Reads a Range header value ("bytes=0-99", "bytes=-4", "bytes=5-"); none
// counts as Whole. Ranges that overlap, start at or beyond the end, ask for
// a suffix of 0 or are not well formed make the request Unsatisfiable.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// HTTP dates in the IMF-fixdate, RFC 850 and asctime forms, as seconds
// since the epoch (UTC); none for anything else.
std::optional<std::int64_t> parse_http_date(std::string_view text);
// The IMF-fixdate form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::int64_t seconds);

// The whole reply for `path`: 200 or 206 with the file's bytes left on disk
// for the server to send (an open file for GET, the length alone for HEAD),
// 304, 412, 416, 404 (missing, refused, or not a regular file), 500
// (logged), 405 for a method other than GET and HEAD. Blocking: opens the
// file.
// Whose file a route serves: the producer's (a stem, the reference: reached
// as given, wherever they put it) or the studio's own (a render, a plan's
// pass, a decoded example: opened beneath the project without following a
// link, one in the way answered 404).
enum class MediaOwner { producer, studio };
http::Response media_file_reply(const std::filesystem::path& path, http::Method method,
                                const http::Headers& headers, MediaOwner owner = MediaOwner::producer);

// The same reply with the bytes of a GET read into its body, for callers
// that want them at hand. Blocking: reads the file.
http::Response serve_media_file_now(const std::filesystem::path& path,
                                    http::Method method, const http::Headers& headers);

}  // namespace sorvani::files
