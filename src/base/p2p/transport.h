#pragma once
// The peer transport: studios reach each other by endpoint id over TLS 1.3
// on TCP, and multiplex many byte streams on one connection.
//
// Each side proves its id with a self-signed certificate made from its
// ed25519 node key (the id is the certificate's public key) and both must
// negotiate the one application protocol kProtocol. On the TLS byte stream
// the two sides exchange QUIC v1 frames (STREAM, MAX_DATA, MAX_STREAM_DATA,
// MAX_STREAMS, RESET_STREAM, STOP_SENDING, PING, CONNECTION_CLOSE) with no
// packets around them, as "QUIC on Streams" carries them, so that streams
// get QUIC's flow control: a reader that stops reading stops its writer once
// the windows are used up, and neither side buffers more than they allow.
//
// Nothing here throws; failures are values whose message is one line fit to
// follow a prefix such as "cannot reach the master's studio: ".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/p2p/p2p_fwd.h"
#include "base/p2p/stream.h"

namespace sorvani::p2p {

// The application protocol (TLS ALPN) every connection negotiates; a peer
// that offers anything else is refused during the handshake.
inline constexpr std::string_view kProtocol = "sorvani/lunvik/1";

// Bounds on what a peer may make us hold. The defaults suit the studio;
// tests shrink them to reach them quickly.
struct Limits {
  // Bidirectional streams the peer may have open at once (MAX_STREAMS
  // grows as they end).
  std::uint64_t max_streams = 64;
  // Bytes a stream may carry unread by its reader, and all streams of a
  // connection together: what a connection holds at most for a reader that
  // stopped reading. These are the windows of a connection we dialled, which
  // carries the tracks we download: the window bounds the rate over a busy
  // machine's round trips.
  std::uint64_t stream_window = 2 * 1024 * 1024;
  std::uint64_t connection_window = 4 * 1024 * 1024;
  // The windows of a connection we accepted. A serving studio takes only
  // requests from its peers, and takes up to max_connections of them, so
  // what any peer may make it hold stays small.
  std::uint64_t served_stream_window = 256 * 1024;
  std::uint64_t served_connection_window = 1024 * 1024;
  // The largest frame accepted; a larger one closes the connection.
  std::uint64_t max_frame_bytes = 64 * 1024;
  // Connections from one remote IP address at once, and in all.
  std::size_t max_connections_per_address = 8;
  std::size_t max_connections = 256;
  // The TCP connect plus TLS handshake must complete within this.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(20);
  // A connection on which nothing arrives for this long is closed; each
  // side sends PING at a third of it, so a live but quiet peer stays.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

struct TransportOptions {
  // The node key's secret seed; the endpoint's id is its public key.
  KeyBytes secret{};
  // "host:port" to listen on ("127.0.0.1:0", "[::1]:7790"); empty: every
  // interface on a port of the system's choosing.
  std::string listen_address;
  Limits limits;
};

// Why a connection ended.
struct CloseReason {
  enum class By {
    peer,       // the peer sent CONNECTION_CLOSE
    local,      // we closed it
    transport,  // the TCP or TLS connection broke, or a time limit passed
  };
  By by = By::transport;
  bool application = false;  // an application close (frame 0x1d)
  std::uint64_t code = 0;
  std::string reason;

  // One line: "the peer closed the connection (code 1): no live set here",
  // "the connection was lost: <why>", ...
  std::string describe() const;
};

// An established, authenticated connection. Shared by handle: it stays open
// while a handle exists, until either side closes it or it breaks.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // The peer's endpoint id (its certificate's ed25519 key).
  virtual PeerId remote_id() const = 0;
  // The peer's socket address, as "ip:port".
  virtual std::string remote_address() const = 0;

  // Opens a new bidirectional stream. Fails when the connection has closed
  // or the peer allows no more streams right now.
  virtual boost::asio::awaitable<Result<PeerStream>> open_stream() = 0;
  // The next stream the peer opens; fails once the connection has closed
  // (the error's message is the close reason's description).
  virtual boost::asio::awaitable<Result<PeerStream>> accept_stream() = 0;

  // None while open.
  virtual std::optional<CloseReason> close_reason() const = 0;
  // Sends CONNECTION_CLOSE with an application code and reason, then ends
  // the TCP connection. Streams' pending operations fail.
  virtual void close(std::uint64_t code, std::string_view reason) = 0;
};

// One bound endpoint: it listens for peers and connects to them.
class PeerTransport {
 public:
  virtual ~PeerTransport() = default;

  virtual PeerId id() const = 0;
  // The bound socket address, as "ip:port" (the port the system chose).
  virtual std::string local_address() const = 0;
  virtual std::uint16_t port() const = 0;

  // Connects to `address` ("ip:port") and completes the handshake, all
  // within `limit` (at most the handshake limit). Fails when the peer there
  // does not prove the id `expected`.
  virtual boost::asio::awaitable<Result<ConnectionHandle>> connect(
      std::string address, PeerId expected, std::chrono::milliseconds limit) = 0;

  // The next incoming connection whose handshake has completed. Fails once
  // the transport has been closed.
  virtual boost::asio::awaitable<Result<ConnectionHandle>> accept() = 0;

  // Stops listening and closes every connection; accept() then fails.
  // The endpoint stops listening too when the runtime it runs on shuts
  // down, whoever still holds it: a peer that dials it then is refused.
  virtual void close() = 0;
};

// The message of a connect() that ran out of its time limit.
inline constexpr std::string_view kNoAnswer = "no answer within the time limit";
bool is_no_answer(const Error& error);

// Binds an endpoint on `executor`. Fails with the system's text when the
// address cannot be bound, or when the key cannot be used.
Result<TransportHandle> bind_transport(boost::asio::any_io_executor executor,
                                       TransportOptions options);

// The public key (the endpoint id) of an ed25519 secret seed.
Result<PeerId> public_key_of(const KeyBytes& secret);

}  // namespace sorvani::p2p
