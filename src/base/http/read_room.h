#pragma once
// The room a read into a flat buffer is given. Beast's read_size offers only
// the room the buffer already has, and a buffer starts at 512 bytes and
// never grows from that, so a large body or reply came in 512-byte reads: a
// wake-up, a resumption and, for an upload, a piece written to disk for
// each, some forty CPU seconds for a gigabyte. Included by .cpp files only.

#include <algorithm>
#include <cstddef>

#include <boost/beast/core/flat_buffer.hpp>

namespace sorvani::http {

inline constexpr std::size_t kReadRoomBytes = 64 * 1024;

// Room for the next read: 64 KiB, or what the buffer's limit leaves.
inline std::size_t read_room(const boost::beast::flat_buffer& buffer) {
  return std::min(kReadRoomBytes, buffer.max_size() - buffer.size());
}

}  // namespace sorvani::http
