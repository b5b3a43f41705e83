#pragma once
// One bidirectional stream of a peer connection, usable wherever Asio wants
// an AsyncReadStream and AsyncWriteStream (Beast's HTTP/1.1 reader and
// writer take it as they take a socket).
//
// Reads end with boost::asio::error::eof once the peer has finished its
// side and every byte before was read. A write completes as soon as its
// bytes are queued within the flow-control windows; it waits while the peer
// has no room for more. When the peer resets the stream, or the connection
// closes or breaks, pending and later operations fail with
// boost::asio::error::connection_reset; after a local reset() they fail
// with boost::asio::error::operation_aborted.
//
// Letting go of a stream without finish() or reset() finishes it: the
// bytes already written still reach the peer, and what the peer sends
// afterwards is dropped (STOP_SENDING asks it to stop).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

namespace sorvani::p2p {

namespace detail {

struct StreamCore;

using IoHandler =
    boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

// The first non-empty buffers of a sequence: a read or write transfers at
// most what they hold, as read_some and write_some may.
inline constexpr std::size_t kMaxBuffers = 16;
template <class Buffer>
struct BufferList {
  std::array<Buffer, kMaxBuffers> items{};
  std::size_t count = 0;
};
using MutableBuffers = BufferList<boost::asio::mutable_buffer>;
using ConstBuffers = BufferList<boost::asio::const_buffer>;

template <class Buffer, class Sequence>
BufferList<Buffer> first_buffers(const Sequence& sequence) {
  BufferList<Buffer> list;
  auto end = boost::asio::buffer_sequence_end(sequence);
  for (auto it = boost::asio::buffer_sequence_begin(sequence);
       it != end && list.count < kMaxBuffers; ++it) {
    Buffer b(*it);
    if (b.size() != 0) list.items[list.count++] = b;
  }
  return list;
}

// Compiled once in stream.cpp. The handler is completed through its own
// associated executor, never inside the call that starts the operation.
void start_read(const std::shared_ptr<StreamCore>& core, MutableBuffers buffers,
                IoHandler handler);
void start_write(const std::shared_ptr<StreamCore>& core, ConstBuffers buffers,
                 IoHandler handler);

}  // namespace detail

class PeerStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  PeerStream() = default;
  explicit PeerStream(std::shared_ptr<detail::StreamCore> core);
  ~PeerStream();
  PeerStream(PeerStream&& other) noexcept = default;
  PeerStream& operator=(PeerStream&& other) noexcept;
  PeerStream(const PeerStream&) = delete;
  PeerStream& operator=(const PeerStream&) = delete;

  // The connection's executor, where the stream's work runs.
  executor_type get_executor() const;

  // The QUIC stream id (0, 4, 8, ... opened by the connecting side; 1, 5,
  // 9, ... by the accepting side). 0 for a stream that holds nothing.
  std::uint64_t id() const;
  bool is_open() const { return core_ != nullptr; }

  // No more bytes from this side: the peer's reads end with eof after the
  // bytes already written.
  void finish();
  // Abandons both directions with an application error code (RESET_STREAM
  // and STOP_SENDING); the peer's operations fail.
  void reset(std::uint64_t code = 0);

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    auto list = detail::first_buffers<boost::asio::mutable_buffer>(buffers);
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [core = core_](auto handler, detail::MutableBuffers b) {
          detail::start_read(core, b, detail::IoHandler(std::move(handler)));
        },
        token, list);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    auto list = detail::first_buffers<boost::asio::const_buffer>(buffers);
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [core = core_](auto handler, detail::ConstBuffers b) {
          detail::start_write(core, b, detail::IoHandler(std::move(handler)));
        },
        token, list);
  }

 private:
  std::shared_ptr<detail::StreamCore> core_;
};

}  // namespace sorvani::p2p
