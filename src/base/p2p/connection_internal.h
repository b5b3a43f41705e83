#pragma once
// A peer connection's insides: the frame reader and writer over the TLS
// stream, the streams' flow-control state and the operations parked on
// them. Everything is touched on the connection's strand only, except the
// close reason, which callers may read from anywhere. Included only by this
// folder's .cpp files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/buffered_read_stream.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/p2p/frames.h"
#include "base/p2p/stream.h"
#include "base/p2p/transport.h"

namespace sorvani::p2p::detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::any_io_executor>;

// The TCP socket under TLS, read ahead in large pieces: TLS asks for one
// record (16 KiB) at a time, and a system call per record costs more than
// copying the records out of a buffer filled by one call.
class ReadAheadSocket : public net::buffered_read_stream<tcp::socket> {
 public:
  static constexpr std::size_t kReadAhead = 256 * 1024;

  explicit ReadAheadSocket(tcp::socket socket) : ReadAheadSocket(socket.get_executor()) {
    next_layer() = std::move(socket);
  }

 private:
  explicit ReadAheadSocket(net::any_io_executor executor)
      : net::buffered_read_stream<tcp::socket>(executor, kReadAhead) {}
};

using TlsStream = net::ssl::stream<ReadAheadSocket>;
using error_code = boost::system::error_code;
using StreamHandler = net::any_completion_handler<void(error_code, PeerStream)>;

class Connection;

// The largest STREAM frame we send: the largest a peer takes by default
// (Limits::max_frame_bytes), since the reader hands a frame on only once
// it is whole, and fewer, larger hand-overs cost less.
inline constexpr std::size_t kMaxSendFrame = 64 * 1024;
// The most one stream write queues at once: small enough that streams
// sharing a connection take turns, large enough for a file piece.
inline constexpr std::size_t kMaxWriteTake = 256 * 1024;
// Bytes of frames waiting for the TLS writer before stream writes wait too.
inline constexpr std::size_t kOutboxRoom = 512 * 1024;
// The longest reason we send or keep.
inline constexpr std::size_t kMaxReason = 1024;

struct StreamCore {
  std::shared_ptr<Connection> connection;
  std::uint64_t id = 0;

  // Receiving: bytes arrived and not yet read are recv_buffer from recv_head.
  std::string recv_buffer;
  std::size_t recv_head = 0;
  std::uint64_t recv_received = 0;  // highest offset received
  std::uint64_t recv_consumed = 0;  // bytes the reader took (or were dropped)
  std::uint64_t recv_limit = 0;     // the MAX_STREAM_DATA we allowed
  std::optional<std::uint64_t> final_size;
  bool recv_reset = false;      // the peer reset its side
  bool stop_sent = false;       // we asked the peer to stop (handle let go)

  // Sending.
  std::uint64_t send_offset = 0;
  std::uint64_t send_limit = 0;  // the peer's MAX_STREAM_DATA
  bool fin_sent = false;
  bool send_reset = false;       // we reset, or answered STOP_SENDING

  bool released = false;     // the application let go of its handle
  bool local_reset = false;  // reset() was called: operations are aborted

  // Numbers the operations, so that a cancellation that arrives late
  // cannot end a later operation.
  std::atomic<std::uint64_t> op_counter{0};
  struct PendingRead {
    MutableBuffers buffers;
    IoHandler handler;
    std::uint64_t op = 0;
  };
  struct PendingWrite {
    ConstBuffers buffers;
    IoHandler handler;
    std::uint64_t op = 0;
  };
  std::optional<PendingRead> pending_read;
  std::optional<PendingWrite> pending_write;

  std::size_t unread() const { return recv_buffer.size() - recv_head; }
  bool recv_done() const {
    return recv_reset || stop_sent || (final_size && recv_consumed == *final_size);
  }
  bool send_done() const { return fin_sent || send_reset; }
};

class Connection : public PeerConnection, public std::enable_shared_from_this<Connection> {
 public:
  // Called once when the connection has ended (to count it out).
  using OnEnd = std::function<void()>;

  Connection(std::shared_ptr<TlsStream> tls, bool is_client, PeerId remote_id,
             std::string remote_address, const Limits& limits, OnEnd on_end);
  ~Connection() override;

  // Sends our transport parameters and starts the reader, writer and idle
  // watch. Call once, before handing the connection out.
  void start();

  PeerId remote_id() const override { return remote_id_; }
  std::string remote_address() const override { return remote_address_; }
  net::awaitable<Result<PeerStream>> open_stream() override;
  net::awaitable<Result<PeerStream>> accept_stream() override;
  std::optional<CloseReason> close_reason() const override;
  void close(std::uint64_t code, std::string_view reason) override;

  Strand& strand() { return strand_; }

  // Stream operations, on the strand.
  void stream_read(const std::shared_ptr<StreamCore>& s, MutableBuffers b, IoHandler h,
                   std::uint64_t op);
  void stream_write(const std::shared_ptr<StreamCore>& s, ConstBuffers b, IoHandler h,
                    std::uint64_t op);
  // Ends the operation `op` with operation_aborted if it still waits.
  void stream_cancel(const std::shared_ptr<StreamCore>& s, std::uint64_t op);
  void stream_finish(const std::shared_ptr<StreamCore>& s);
  void stream_reset(const std::shared_ptr<StreamCore>& s, std::uint64_t code);
  void stream_release(const std::shared_ptr<StreamCore>& s);

 private:
  net::awaitable<error_code> wait_for_stream(std::deque<StreamHandler> Connection::*waiters,
                                             PeerStream& out);
  Result<PeerStream> stream_or_failure(error_code ec, PeerStream stream) const;
  // Frames in.
  net::awaitable<void> read_loop(std::shared_ptr<Connection> self);
  // False when the frame ended the connection.
  bool on_frame(const Frame& f);
  bool on_stream_frame(const Frame& f);
  // The stream a frame of the peer names, opening the peer's streams up to
  // it. Null with `error` none when the stream has ended here already.
  std::shared_ptr<StreamCore> stream_for_peer_frame(std::uint64_t id,
                                                    std::optional<TransportError>& error);
  bool close_with_error(TransportError code, std::string reason);
  // Frames out.
  net::awaitable<void> write_loop(std::shared_ptr<Connection> self);
  void send(const Frame& f);
  void wake_writer();
  net::awaitable<void> idle_watch(std::shared_ptr<Connection> self);

  std::shared_ptr<StreamCore> new_stream(std::uint64_t id);
  bool is_local(std::uint64_t id) const { return (id & 1) == (is_client_ ? 0u : 1u); }
  void try_read(const std::shared_ptr<StreamCore>& s);
  void try_write(const std::shared_ptr<StreamCore>& s);
  void pump_writes();
  void grant_credit(StreamCore& s, std::uint64_t bytes);
  void drop_if_done(const std::shared_ptr<StreamCore>& s);
  void serve_waiters();
  // Ends the connection: every parked operation fails, the writer sends
  // what is queued (a close frame last) and the TCP connection ends.
  void terminate(CloseReason reason, std::optional<Frame> close_frame);
  void fail_streams();

  std::shared_ptr<TlsStream> tls_;
  Strand strand_;
  const bool is_client_;
  const PeerId remote_id_;
  const std::string remote_address_;
  const Limits limits_;
  OnEnd on_end_;

  mutable std::mutex reason_mutex_;
  std::optional<CloseReason> reason_;
  bool closing_ = false;  // on the strand: no new work

  std::string outbox_;
  net::steady_timer writer_wake_;
  net::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point last_received_;

  std::optional<TransportParameters> peer_params_;
  // Connection-level flow control.
  std::uint64_t send_limit_ = 0;     // the peer's MAX_DATA
  std::uint64_t sent_total_ = 0;
  std::uint64_t recv_limit_ = 0;     // our MAX_DATA
  std::uint64_t received_total_ = 0; // sum of every stream's highest offset
  std::uint64_t consumed_total_ = 0;

  // Streams.
  std::map<std::uint64_t, std::shared_ptr<StreamCore>> streams_;
  std::uint64_t next_local_index_ = 0;  // streams we opened
  std::uint64_t local_stream_limit_ = 0;  // the peer's MAX_STREAMS
  std::uint64_t next_peer_index_ = 0;   // streams the peer opened
  std::uint64_t peer_stream_limit_ = 0;   // our MAX_STREAMS
  std::deque<std::shared_ptr<StreamCore>> incoming_;
  std::deque<StreamHandler> accept_waiters_;
  std::deque<StreamHandler> open_waiters_;
};

// What the application holds: letting go of the last handle closes the
// connection (streams still open keep only their own operations going
// until then).
class ConnectionRef : public PeerConnection {
 public:
  explicit ConnectionRef(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}
  ~ConnectionRef() override { inner_->close(0, ""); }

  PeerId remote_id() const override { return inner_->remote_id(); }
  std::string remote_address() const override { return inner_->remote_address(); }
  net::awaitable<Result<PeerStream>> open_stream() override { return inner_->open_stream(); }
  net::awaitable<Result<PeerStream>> accept_stream() override { return inner_->accept_stream(); }
  std::optional<CloseReason> close_reason() const override { return inner_->close_reason(); }
  void close(std::uint64_t code, std::string_view reason) override { inner_->close(code, reason); }

 private:
  std::shared_ptr<Connection> inner_;
};

// Completes `h` through its associated executor, posted through `io` so
// never inside the call that started the operation.
void complete(const net::any_io_executor& io, IoHandler h, error_code ec, std::size_t n);
void complete_stream(const net::any_io_executor& io, StreamHandler h, error_code ec,
                     PeerStream stream);

}  // namespace sorvani::p2p::detail
