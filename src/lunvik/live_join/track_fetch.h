#pragma once
// Downloading one track of a followed set from its master: the body of
// GET /peer/track/<hash> streamed into a part file beside the track while
// a running SHA-256 follows it, by the master's endpoint id over the peer
// transport or straight to its tailnet or loopback address. Nothing of the
// track is held in memory beyond one piece.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "lunvik/peer/peer_fwd.h"

namespace sorvani::live_join {

// Limits of one download.
struct FetchLimits {
  std::chrono::milliseconds connect{20000};  // a connection to the master, a stream on it
  std::chrono::milliseconds head{60000};     // the reply's head, once the request is sent
  std::chrono::milliseconds piece{60000};    // each piece of the body after the one before
};

struct TrackFetch {
  std::string master;  // as the session holds it: endpoint id or address
  std::string token;   // the guest's bearer token
  std::string hash;    // the track's SHA-256, its name at the master
  std::uint64_t bytes = 0;  // the track's size as the master announced it
  std::filesystem::path part_file;
  // Told the byte count after each piece written.
  std::function<void(std::uint64_t received)> on_progress;
  FetchLimits limits;
};

// A hash that is no SHA-256 digest: it would become the request path as it
// stands ("../", a query, a line break), so nothing is asked for it.
inline constexpr std::string_view kNotATrackHash =
    "the master shares a track under a hash that is not 64 hexadecimal digits";

// The part file written whole (flushed to disk) and its digest as 64
// lower-case hexadecimal digits. A `hash` that is not one (live::is_sha256_hex)
// is refused with kNotATrackHash before anything is opened or sent. Failures carry the text that follows
// "fetching <file>: ": the transport's and HTTP client's one line, "the
// master answered 404 Not Found", "the transfer stalled", or "the master
// sent more than the track's <n> bytes" for a body longer than announced
// (the download stops there). The part file stays with what it holds.
boost::asio::awaitable<Result<std::string>> fetch_track(std::shared_ptr<peer::PeerState> peers,
                                                        TrackFetch fetch);

// "404 Not Found"; "<n> <unknown status code>" for a code without a phrase.
std::string status_display(int status);

// The SHA-256 of a file read in pieces, as 64 lower-case hexadecimal
// digits; none when it cannot be read. Blocking.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace sorvani::live_join
