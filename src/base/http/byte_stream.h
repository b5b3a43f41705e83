#pragma once
// A duplex byte stream that the HTTP client and server speak over, whatever
// carries the bytes: a TCP socket, or one stream of a peer connection. The
// HTTP code is compiled once against this interface; `erase_stream` wraps
// any Asio AsyncStream in it. Included only by the files that carry HTTP
// over such streams, never by route files.

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace sorvani::http {

class ByteStream {
 public:
  using Transfer = std::tuple<boost::system::error_code, std::size_t>;

  virtual ~ByteStream() = default;

  // At least one byte into `into`; the error eof once the other side has
  // finished sending and everything before it was read.
  virtual boost::asio::awaitable<Transfer> read_some(boost::asio::mutable_buffer into) = 0;
  // At least one byte of `from`, in order; the caller writes the rest.
  virtual boost::asio::awaitable<Transfer> write_some(
      const std::vector<boost::asio::const_buffer>& from) = 0;
  // No more bytes go out: the other side reads eof after what was written.
  virtual void finish_sending() = 0;
  // Ends the stream in both directions now; a read or write in progress
  // completes with an error. Called on the stream's own strand.
  virtual void close() = 0;
  // Who is at the other end ("ip:port"), when the stream knows; a server
  // tells its handlers in the request header "x-sorvani-remote".
  virtual std::string remote() const { return {}; }
};

namespace detail {

template <class S>
void finish_sending_of(S& stream) {
  boost::system::error_code ignored;
  if constexpr (requires { stream.shutdown(boost::asio::socket_base::shutdown_send, ignored); }) {
    stream.shutdown(boost::asio::socket_base::shutdown_send, ignored);
  } else if constexpr (requires { stream.finish_sending(); }) {
    stream.finish_sending();
  } else if constexpr (requires { stream.finish(); }) {
    stream.finish();
  }
}

template <class S>
void close_of(S& stream) {
  boost::system::error_code ignored;
  if constexpr (requires { stream.close(ignored); }) {
    stream.close(ignored);
  } else if constexpr (requires { stream.close(); }) {
    stream.close();
  } else if constexpr (requires { stream.reset(); }) {
    stream.reset();
  }
}

template <class S>
class ErasedStream final : public ByteStream {
 public:
  explicit ErasedStream(S stream) : stream_(std::move(stream)) {}

  boost::asio::awaitable<Transfer> read_some(boost::asio::mutable_buffer into) override {
    co_return co_await stream_.async_read_some(into,
                                               boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  boost::asio::awaitable<Transfer> write_some(
      const std::vector<boost::asio::const_buffer>& from) override {
    co_return co_await stream_.async_write_some(from,
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  void finish_sending() override { finish_sending_of(stream_); }
  void close() override { close_of(stream_); }

 private:
  S stream_;
};

}  // namespace detail

// Any Asio AsyncStream (async_read_some, async_write_some) as a ByteStream.
// Finishing the send side uses the stream's shutdown(shutdown_send),
// finish_sending() or finish(); closing uses its close() or reset().
template <class AsyncStream>
std::shared_ptr<ByteStream> erase_stream(AsyncStream stream) {
  return std::make_shared<detail::ErasedStream<std::decay_t<AsyncStream>>>(std::move(stream));
}

}  // namespace sorvani::http
