// File bodies: sent from disk in pieces after a head that gives their
// length.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/http/server_internal.h"

namespace sorvani::http::detail {
namespace {

// A file body goes out in pieces of this size: large enough for few
// system calls, small enough that a connection holds little memory.
constexpr std::size_t kFilePiece = 256 * 1024;

// Up to `size` bytes of `fd` from `offset`; 0 at the end of the file, -1 on
// an error.
ssize_t read_piece(int fd, char* into, std::size_t size, std::uint64_t offset) {
  while (true) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

net::awaitable<bool> send_file(Connection& c, Response res, unsigned version, bool keep_alive,
                               bool head) {
  const FileBody file = std::move(*res.file);
  auto out = reply_head(res, version);
  out.keep_alive(keep_alive);
  out.content_length(file.length);
  const std::string head_text = head_bytes(out.base());
  std::vector<net::const_buffer> head_buffers{net::buffer(head_text)};
  if (!co_await write_all(c, std::move(head_buffers))) co_return false;
  if (head || file.length == 0) co_return true;
  if (!file.file) co_return false;

  std::vector<char> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, file.length)));
  std::uint64_t sent = 0;
  while (sent < file.length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.length - sent));
    const ssize_t got = read_piece(file.file->fd(), piece.data(), want, file.offset + sent);
    // A file that shrank or failed to read: the head is out, so only
    // closing tells the client that the body is incomplete.
    if (got <= 0) co_return false;
    std::vector<net::const_buffer> buffers{
        net::buffer(piece.data(), static_cast<std::size_t>(got))};
    if (!co_await write_all(c, std::move(buffers))) co_return false;
    sent += static_cast<std::uint64_t>(got);
  }
  co_return true;
}

}  // namespace sorvani::http::detail
