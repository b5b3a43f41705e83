#include <algorithm>
#include <cstring>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/p2p/connection_internal.h"

namespace sorvani::p2p {

std::string CloseReason::describe() const {
  std::string tail = reason.empty() ? "" : ": " + reason;
  switch (by) {
    case By::peer:
      if (application) return "the peer closed the connection (code " + std::to_string(code) + ")" + tail;
      return "the peer closed the connection (transport error " + std::to_string(code) + ")" + tail;
    case By::local:
      return "the connection was closed here (code " + std::to_string(code) + ")" + tail;
    case By::transport:
      break;
  }
  return "the connection was lost" + tail;
}

namespace detail {

namespace {

constexpr auto kConnTuple = net::as_tuple(net::use_awaitable);
// How long a closing side waits for the peer to end the TCP connection
// after its close frame went out, so that the frame is read before a reset.
constexpr auto kLinger = std::chrono::seconds(2);

std::string connection_error_text(const error_code& ec) {
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
    return "the peer ended it without a close";
  }
  return ec.message();
}

std::size_t total_size(const MutableBuffers& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < b.count; ++i) n += b.items[i].size();
  return n;
}

std::size_t total_size(const ConstBuffers& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < b.count; ++i) n += b.items[i].size();
  return n;
}

}  // namespace

void complete(const net::any_io_executor& io, IoHandler h, error_code ec, std::size_t n) {
  net::post(io, net::append(std::move(h), ec, n));
}

void complete_stream(const net::any_io_executor& io, StreamHandler h, error_code ec,
                     PeerStream stream) {
  net::post(io, net::append(std::move(h), ec, std::move(stream)));
}

namespace {

// The limits a connection applies: an accepted one lets its peer send only
// the served windows unread (Limits says why).
Limits limits_for_side(Limits limits, bool is_client) {
  if (!is_client) {
    limits.stream_window = limits.served_stream_window;
    limits.connection_window = limits.served_connection_window;
  }
  return limits;
}

}  // namespace

Connection::Connection(std::shared_ptr<TlsStream> tls, bool is_client, PeerId remote_id,
                       std::string remote_address, const Limits& limits, OnEnd on_end)
    : tls_(std::move(tls)),
      strand_(net::make_strand(tls_->get_executor())),
      is_client_(is_client),
      remote_id_(remote_id),
      remote_address_(std::move(remote_address)),
      limits_(limits_for_side(limits, is_client)),
      on_end_(std::move(on_end)),
      writer_wake_(strand_),
      idle_timer_(strand_),
      last_received_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
  if (auto end = std::exchange(on_end_, nullptr)) end();
}

void Connection::start() {
  net::post(strand_, [self = shared_from_this()] {
    TransportParameters ours;
    ours.max_idle_timeout_ms = static_cast<std::uint64_t>(self->limits_.idle_timeout.count());
    ours.initial_max_data = self->limits_.connection_window;
    ours.initial_max_stream_data_bidi_local = self->limits_.stream_window;
    ours.initial_max_stream_data_bidi_remote = self->limits_.stream_window;
    ours.initial_max_streams_bidi = self->limits_.max_streams;
    self->recv_limit_ = self->limits_.connection_window;
    self->peer_stream_limit_ = self->limits_.max_streams;
    std::string encoded = encode_transport_parameters(ours);
    Frame f;
    f.type = FrameType::transport_parameters;
    f.data = encoded;
    self->send(f);
    net::co_spawn(self->strand_, self->read_loop(self), net::detached);
    net::co_spawn(self->strand_, self->write_loop(self), net::detached);
    net::co_spawn(self->strand_, self->idle_watch(self), net::detached);
  });
}

std::optional<CloseReason> Connection::close_reason() const {
  std::lock_guard lock(reason_mutex_);
  return reason_;
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  std::string text(reason.substr(0, kMaxReason));
  net::post(strand_, [self = shared_from_this(), code, text = std::move(text)] {
    Frame f;
    f.type = FrameType::application_close;
    f.code = code;
    f.data = text;
    self->terminate(CloseReason{CloseReason::By::local, true, code, text}, f);
  });
}

// Queues a waiter for a stream of one kind (opened or accepted) and waits
// until serve_waiters hands it one, or the connection fails it.
net::awaitable<error_code> Connection::wait_for_stream(std::deque<StreamHandler> Connection::*waiters,
                                                       PeerStream& out) {
  auto self = shared_from_this();
  auto token = net::as_tuple(net::use_awaitable);
  auto init = [self, waiters](auto handler) {
    net::post(self->strand_, [self, waiters, h = StreamHandler(std::move(handler))]() mutable {
      ((*self).*waiters).push_back(std::move(h));
      self->serve_waiters();
    });
  };
  auto [ec, stream] =
      co_await net::async_initiate<decltype(token), void(error_code, PeerStream)>(init, token);
  if (!ec) out = std::move(stream);
  co_return ec;
}

Result<PeerStream> Connection::stream_or_failure(error_code ec, PeerStream stream) const {
  if (ec) {
    auto reason = close_reason();
    return fail(reason ? reason->describe() : ec.message());
  }
  return stream;
}

net::awaitable<Result<PeerStream>> Connection::open_stream() {
  PeerStream stream;
  error_code ec = co_await wait_for_stream(&Connection::open_waiters_, stream);
  if (ec == net::error::no_buffer_space) co_return fail("the peer allows no more streams now");
  co_return stream_or_failure(ec, std::move(stream));
}

net::awaitable<Result<PeerStream>> Connection::accept_stream() {
  PeerStream stream;
  error_code ec = co_await wait_for_stream(&Connection::accept_waiters_, stream);
  co_return stream_or_failure(ec, std::move(stream));
}

// Frames in -----------------------------------------------------------------

net::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> /*self: kept alive while reading*/) {
  std::string inbox;
  std::size_t head = 0;
  std::vector<char> chunk(16 * 1024);
  for (;;) {
    auto [ec, n] = co_await tls_->async_read_some(net::buffer(chunk), kConnTuple);
    if (ec) {
      if (!closing_) {
        terminate(CloseReason{CloseReason::By::transport, false, 0, connection_error_text(ec)},
                  std::nullopt);
      }
      // The peer has ended its side after our close: nothing to wait for.
      error_code ignored;
      tls_->lowest_layer().close(ignored);
      writer_wake_.cancel();
      co_return;
    }
    if (closing_) continue;  // draining until the peer ends the TCP connection
    last_received_ = std::chrono::steady_clock::now();
    inbox.append(chunk.data(), n);
    while (!closing_) {
      FrameRead r = read_frame(std::string_view(inbox).substr(head), limits_.max_frame_bytes);
      if (r.status == ReadStatus::incomplete) break;
      if (r.status == ReadStatus::too_large) {
        close_with_error(TransportError::frame_encoding_error, "frame too large");
        break;
      }
      if (r.status == ReadStatus::malformed) {
        close_with_error(TransportError::frame_encoding_error, "malformed frame");
        break;
      }
      head += r.size;
      if (!on_frame(r.frame)) break;
    }
    inbox.erase(0, head);
    head = 0;
  }
}

bool Connection::close_with_error(TransportError code, std::string reason) {
  Frame f;
  f.type = FrameType::connection_close;
  f.code = static_cast<std::uint64_t>(code);
  f.data = reason;
  terminate(CloseReason{CloseReason::By::local, false, f.code, reason}, f);
  return false;
}

bool Connection::on_frame(const Frame& f) {
  if (!peer_params_) {
    if (f.type != FrameType::transport_parameters) {
      return close_with_error(TransportError::protocol_violation,
                              "the first frame must carry the transport parameters");
    }
    auto params = decode_transport_parameters(f.data);
    if (!params || params->initial_max_streams_bidi > (std::uint64_t{1} << 60)) {
      return close_with_error(TransportError::transport_parameter_error,
                              "unreadable transport parameters");
    }
    peer_params_ = *params;
    send_limit_ = params->initial_max_data;
    local_stream_limit_ = params->initial_max_streams_bidi;
    serve_waiters();
    return true;
  }
  std::optional<TransportError> error;
  switch (f.type) {
    case FrameType::stream:
      return on_stream_frame(f);
    case FrameType::reset_stream: {
      auto s = stream_for_peer_frame(f.stream_id, error);
      if (error) return close_with_error(*error, "bad stream id");
      if (!s || s->recv_reset) return true;
      if (f.final_size < s->recv_received || (s->final_size && *s->final_size != f.final_size)) {
        return close_with_error(TransportError::final_size_error, "final size changed");
      }
      if (f.final_size > s->recv_limit) {
        return close_with_error(TransportError::flow_control_error, "stream window exceeded");
      }
      received_total_ += f.final_size - s->recv_received;
      s->recv_received = f.final_size;
      s->final_size = f.final_size;
      s->recv_reset = true;
      std::uint64_t dropped = f.final_size - s->recv_consumed;
      s->recv_buffer.clear();
      s->recv_head = 0;
      grant_credit(*s, dropped);
      try_read(s);
      drop_if_done(s);
      return true;
    }
    case FrameType::stop_sending: {
      auto s = stream_for_peer_frame(f.stream_id, error);
      if (error) return close_with_error(*error, "bad stream id");
      if (!s || s->send_done()) return true;
      Frame reset;
      reset.type = FrameType::reset_stream;
      reset.stream_id = s->id;
      reset.code = f.code;
      reset.final_size = s->send_offset;
      send(reset);
      s->send_reset = true;
      try_write(s);
      drop_if_done(s);
      return true;
    }
    case FrameType::max_data:
      send_limit_ = std::max(send_limit_, f.value);
      pump_writes();
      return true;
    case FrameType::max_stream_data: {
      auto s = stream_for_peer_frame(f.stream_id, error);
      if (error) return close_with_error(*error, "bad stream id");
      if (!s) return true;
      s->send_limit = std::max(s->send_limit, f.value);
      try_write(s);
      return true;
    }
    case FrameType::max_streams_bidi:
      if (f.value > (std::uint64_t{1} << 60)) {
        return close_with_error(TransportError::frame_encoding_error, "stream limit too large");
      }
      local_stream_limit_ = std::max(local_stream_limit_, f.value);
      serve_waiters();
      return true;
    case FrameType::connection_close:
    case FrameType::application_close: {
      std::string reason(f.data.substr(0, kMaxReason));
      terminate(CloseReason{CloseReason::By::peer, f.type == FrameType::application_close, f.code,
                            reason},
                std::nullopt);
      return false;
    }
    case FrameType::transport_parameters:
      return close_with_error(TransportError::protocol_violation,
                              "transport parameters sent twice");
    default:
      return true;  // padding, ping, the blocked signals, uni stream limits
  }
}

std::shared_ptr<StreamCore> Connection::stream_for_peer_frame(
    std::uint64_t id, std::optional<TransportError>& error) {
  if (id & 2) {  // unidirectional: we allow none
    error = TransportError::stream_state_error;
    return nullptr;
  }
  std::uint64_t index = id >> 2;
  if (is_local(id)) {
    if (index >= next_local_index_) {
      error = TransportError::stream_state_error;
      return nullptr;
    }
  } else if (index >= next_peer_index_) {
    if (index >= peer_stream_limit_) {
      error = TransportError::stream_limit_error;
      return nullptr;
    }
    // Opening a stream opens every lower one of the peer's too.
    for (; next_peer_index_ <= index; ++next_peer_index_) {
      auto s = new_stream(next_peer_index_ * 4 + (is_client_ ? 1 : 0));
      s->send_limit = peer_params_->initial_max_stream_data_bidi_local;
      incoming_.push_back(s);
    }
    serve_waiters();
  }
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

bool Connection::on_stream_frame(const Frame& f) {
  std::optional<TransportError> error;
  auto s = stream_for_peer_frame(f.stream_id, error);
  if (error) return close_with_error(*error, "bad stream id");
  if (!s) return true;  // a stream that ended here
  std::uint64_t end = f.offset + f.data.size();
  if ((s->final_size && end > *s->final_size) ||
      (f.fin && ((s->final_size && *s->final_size != end) || end < s->recv_received))) {
    return close_with_error(TransportError::final_size_error, "final size changed");
  }
  if (end > s->recv_limit) {
    return close_with_error(TransportError::flow_control_error, "stream window exceeded");
  }
  if (f.offset > s->recv_received) {
    return close_with_error(TransportError::protocol_violation, "stream data out of order");
  }
  if (end > s->recv_received) {
    received_total_ += end - s->recv_received;
    if (received_total_ > recv_limit_) {
      return close_with_error(TransportError::flow_control_error, "connection window exceeded");
    }
  }
  if (f.fin) s->final_size = end;
  if (end > s->recv_received) {
    std::string_view fresh = f.data.substr(s->recv_received - f.offset);
    s->recv_received = end;
    if (s->recv_reset || s->stop_sent) {
      grant_credit(*s, fresh.size());  // nobody reads it
    } else {
      s->recv_buffer.append(fresh);
    }
  }
  try_read(s);
  drop_if_done(s);
  return true;
}

// Frames out ----------------------------------------------------------------

void Connection::send(const Frame& f) {
  append_frame(outbox_, f);
  wake_writer();
}

void Connection::wake_writer() { writer_wake_.cancel(); }

net::awaitable<void> Connection::write_loop(std::shared_ptr<Connection> /*self: kept alive while writing*/) {
  std::string sending;
  for (;;) {
    if (outbox_.empty()) {
      if (closing_) break;
      writer_wake_.expires_at(std::chrono::steady_clock::time_point::max());
      co_await writer_wake_.async_wait(kConnTuple);
      continue;
    }
    sending.clear();
    sending.swap(outbox_);
    auto [ec, n] = co_await net::async_write(*tls_, net::buffer(sending), kConnTuple);
    if (ec) {
      if (!closing_) {
        terminate(CloseReason{CloseReason::By::transport, false, 0, connection_error_text(ec)},
                  std::nullopt);
      }
      break;
    }
    if (!closing_) pump_writes();
  }
  // Closing: the close frame is out (or cannot go). End our side, give the
  // peer a moment to read it and end its side, then let the socket go.
  error_code ignored;
  tls_->lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
  if (tls_->lowest_layer().is_open()) {
    writer_wake_.expires_after(kLinger);
    co_await writer_wake_.async_wait(kConnTuple);
  }
  tls_->lowest_layer().close(ignored);
}

net::awaitable<void> Connection::idle_watch(std::shared_ptr<Connection> /*self: kept alive while watching*/) {
  const auto period = std::max<std::chrono::steady_clock::duration>(limits_.idle_timeout / 3,
                                                                    std::chrono::milliseconds(1));
  while (!closing_) {
    idle_timer_.expires_after(period);
    co_await idle_timer_.async_wait(kConnTuple);
    if (closing_) break;
    auto quiet = std::chrono::steady_clock::now() - last_received_;
    if (quiet >= limits_.idle_timeout) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.idle_timeout).count();
      terminate(CloseReason{CloseReason::By::transport, false, 0,
                            "the peer sent nothing for " + std::to_string(ms) + " ms"},
                std::nullopt);
      break;
    }
    Frame ping;
    ping.type = FrameType::ping;
    send(ping);
  }
}

void Connection::terminate(CloseReason reason, std::optional<Frame> close_frame) {
  if (closing_) return;
  closing_ = true;
  bool broken = reason.by == CloseReason::By::transport;
  {
    std::lock_guard lock(reason_mutex_);
    reason_ = std::move(reason);
  }
  if (close_frame) send(*close_frame);
  // Counted out as soon as it ends, not when the last handle goes: a
  // closed connection nobody has taken yet must not hold its address's place.
  if (auto end = std::exchange(on_end_, nullptr)) end();
  fail_streams();
  serve_waiters();
  incoming_.clear();
  idle_timer_.cancel();
  wake_writer();
  if (broken) {
    // Nothing more can be said on a broken connection.
    error_code ignored;
    tls_->lowest_layer().close(ignored);
    return;
  }
  // A peer that takes nothing more must not hold the close up for ever.
  idle_timer_.expires_after(2 * kLinger);
  idle_timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec) return;
    error_code ignored;
    self->tls_->lowest_layer().close(ignored);
  });
}

void Connection::fail_streams() {
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, s] : streams) {
    try_read(s);
    try_write(s);
  }
}

// Streams ---------------------------------------------------------------------

std::shared_ptr<StreamCore> Connection::new_stream(std::uint64_t id) {
  auto s = std::make_shared<StreamCore>();
  s->connection = shared_from_this();
  s->id = id;
  s->recv_limit = limits_.stream_window;
  streams_[id] = s;
  return s;
}

void Connection::serve_waiters() {
  if (closing_) {
    for (auto& h : accept_waiters_) complete_stream(strand_, std::move(h), net::error::connection_reset, {});
    for (auto& h : open_waiters_) complete_stream(strand_, std::move(h), net::error::connection_reset, {});
    accept_waiters_.clear();
    open_waiters_.clear();
    return;
  }
  while (peer_params_ && !open_waiters_.empty()) {
    StreamHandler h = std::move(open_waiters_.front());
    open_waiters_.pop_front();
    if (next_local_index_ >= local_stream_limit_) {
      complete_stream(strand_, std::move(h), net::error::no_buffer_space, {});
      continue;
    }
    auto s = new_stream(next_local_index_++ * 4 + (is_client_ ? 0 : 1));
    s->send_limit = peer_params_->initial_max_stream_data_bidi_remote;
    complete_stream(strand_, std::move(h), {}, PeerStream(s));
  }
  while (!accept_waiters_.empty() && !incoming_.empty()) {
    StreamHandler h = std::move(accept_waiters_.front());
    accept_waiters_.pop_front();
    auto s = std::move(incoming_.front());
    incoming_.pop_front();
    complete_stream(strand_, std::move(h), {}, PeerStream(s));
  }
}

void Connection::grant_credit(StreamCore& s, std::uint64_t bytes) {
  s.recv_consumed += bytes;
  consumed_total_ += bytes;
  if (closing_) return;
  if (!s.final_size && !s.recv_reset && !s.stop_sent &&
      s.recv_limit - s.recv_consumed < limits_.stream_window / 2) {
    s.recv_limit = s.recv_consumed + limits_.stream_window;
    Frame f;
    f.type = FrameType::max_stream_data;
    f.stream_id = s.id;
    f.value = s.recv_limit;
    send(f);
  }
  if (recv_limit_ - consumed_total_ < limits_.connection_window / 2) {
    recv_limit_ = consumed_total_ + limits_.connection_window;
    Frame f;
    f.type = FrameType::max_data;
    f.value = recv_limit_;
    send(f);
  }
}

void Connection::try_read(const std::shared_ptr<StreamCore>& s) {
  if (!s->pending_read) return;
  auto finish_read = [&](error_code ec, std::size_t n) {
    IoHandler h = std::move(s->pending_read->handler);
    s->pending_read.reset();
    complete(strand_, std::move(h), ec, n);
  };
  if (s->local_reset || s->released) return finish_read(net::error::operation_aborted, 0);
  if (s->unread() > 0) {
    std::size_t n = 0;
    const MutableBuffers& b = s->pending_read->buffers;
    for (std::size_t i = 0; i < b.count && s->unread() > 0; ++i) {
      std::size_t take = std::min(b.items[i].size(), s->unread());
      std::memcpy(b.items[i].data(), s->recv_buffer.data() + s->recv_head, take);
      s->recv_head += take;
      n += take;
    }
    if (s->recv_head == s->recv_buffer.size()) {
      s->recv_buffer.clear();
      s->recv_head = 0;
    } else if (s->recv_head > 64 * 1024 && s->recv_head * 2 > s->recv_buffer.size()) {
      s->recv_buffer.erase(0, s->recv_head);
      s->recv_head = 0;
    }
    grant_credit(*s, n);
    return finish_read({}, n);
  }
  if (s->final_size && !s->recv_reset && s->recv_consumed == *s->final_size) {
    return finish_read(net::error::eof, 0);
  }
  if (s->recv_reset || closing_) return finish_read(net::error::connection_reset, 0);
}

void Connection::try_write(const std::shared_ptr<StreamCore>& s) {
  if (!s->pending_write) return;
  auto finish_write = [&](error_code ec, std::size_t n) {
    IoHandler h = std::move(s->pending_write->handler);
    s->pending_write.reset();
    complete(strand_, std::move(h), ec, n);
  };
  if (s->local_reset || s->released) return finish_write(net::error::operation_aborted, 0);
  if (closing_ || s->send_reset) return finish_write(net::error::connection_reset, 0);
  if (s->fin_sent) return finish_write(net::error::broken_pipe, 0);
  if (outbox_.size() >= kOutboxRoom) return;
  const ConstBuffers& b = s->pending_write->buffers;
  const std::uint64_t room = std::min<std::uint64_t>(
      {s->send_limit - s->send_offset, send_limit_ - sent_total_, kMaxWriteTake, total_size(b)});
  if (room == 0) return;  // the peer's windows are full: wait for MAX_DATA / MAX_STREAM_DATA
  // As many frames as the write, the windows and our share of the outbox
  // allow, each copied once, straight from the caller's buffers: a stream
  // write, a strand hop and a completion per frame cost more than the bytes.
  std::size_t taken = 0;
  std::size_t item = 0;
  std::size_t item_used = 0;
  while (taken < room) {
    const std::size_t length = std::min<std::uint64_t>(room - taken, kMaxSendFrame);
    append_stream_frame_head(outbox_, s->id, s->send_offset + taken, length, false);
    for (std::size_t copied = 0; copied < length;) {
      const auto* from = static_cast<const char*>(b.items[item].data()) + item_used;
      const std::size_t piece = std::min(length - copied, b.items[item].size() - item_used);
      outbox_.append(from, piece);
      copied += piece;
      item_used += piece;
      if (item_used == b.items[item].size()) {
        ++item;
        item_used = 0;
      }
    }
    taken += length;
  }
  s->send_offset += taken;
  sent_total_ += taken;
  wake_writer();
  finish_write({}, taken);
}

void Connection::pump_writes() {
  // try_write may not drop streams, so the map stays as it is while walked.
  for (auto& [id, s] : streams_) {
    if (outbox_.size() >= kOutboxRoom) break;
    try_write(s);
  }
}

void Connection::drop_if_done(const std::shared_ptr<StreamCore>& s) {
  bool recv_ended = s->recv_reset || (s->final_size && s->recv_received == *s->final_size);
  if (!s->released || !s->send_done() || !recv_ended) return;
  if (streams_.erase(s->id) == 0 || is_local(s->id) || closing_) return;
  // A stream of the peer's ended: it may open another.
  ++peer_stream_limit_;
  Frame f;
  f.type = FrameType::max_streams_bidi;
  f.value = peer_stream_limit_;
  send(f);
}

void Connection::stream_read(const std::shared_ptr<StreamCore>& s, MutableBuffers b,
                             IoHandler h, std::uint64_t op) {
  if (s->pending_read) return complete(strand_, std::move(h), net::error::in_progress, 0);
  if (total_size(b) == 0) return complete(strand_, std::move(h), {}, 0);
  s->pending_read = StreamCore::PendingRead{b, std::move(h), op};
  try_read(s);
}

void Connection::stream_write(const std::shared_ptr<StreamCore>& s, ConstBuffers b,
                              IoHandler h, std::uint64_t op) {
  if (s->pending_write) return complete(strand_, std::move(h), net::error::in_progress, 0);
  if (total_size(b) == 0) return complete(strand_, std::move(h), {}, 0);
  s->pending_write = StreamCore::PendingWrite{b, std::move(h), op};
  try_write(s);
}

void Connection::stream_cancel(const std::shared_ptr<StreamCore>& s, std::uint64_t op) {
  if (s->pending_read && s->pending_read->op == op) {
    IoHandler h = std::move(s->pending_read->handler);
    s->pending_read.reset();
    complete(strand_, std::move(h), net::error::operation_aborted, 0);
  }
  if (s->pending_write && s->pending_write->op == op) {
    IoHandler h = std::move(s->pending_write->handler);
    s->pending_write.reset();
    complete(strand_, std::move(h), net::error::operation_aborted, 0);
  }
}

void Connection::stream_finish(const std::shared_ptr<StreamCore>& s) {
  if (s->send_done() || closing_) return;
  Frame f;
  f.type = FrameType::stream;
  f.stream_id = s->id;
  f.offset = s->send_offset;
  f.fin = true;
  send(f);
  s->fin_sent = true;
  try_write(s);  // a write still waiting can no longer go out
  drop_if_done(s);
}

void Connection::stream_reset(const std::shared_ptr<StreamCore>& s, std::uint64_t code) {
  s->local_reset = true;
  try_read(s);
  try_write(s);
  if (closing_) return;
  if (!s->send_done()) {
    Frame f;
    f.type = FrameType::reset_stream;
    f.stream_id = s->id;
    f.code = code;
    f.final_size = s->send_offset;
    send(f);
    s->send_reset = true;
  }
  bool recv_ended = s->recv_reset || (s->final_size && s->recv_consumed == *s->final_size);
  if (!recv_ended && !s->stop_sent) {
    Frame f;
    f.type = FrameType::stop_sending;
    f.stream_id = s->id;
    f.code = code;
    send(f);
    s->stop_sent = true;
    std::uint64_t unread = s->unread();
    s->recv_buffer.clear();
    s->recv_head = 0;
    grant_credit(*s, unread);
  }
  drop_if_done(s);
}

void Connection::stream_release(const std::shared_ptr<StreamCore>& s) {
  if (s->released) return;
  // Finish sending first: what was written still reaches the peer.
  if (!s->local_reset) stream_finish(s);
  s->released = true;
  try_read(s);
  try_write(s);
  if (!closing_) {
    bool recv_ended = s->recv_reset || (s->final_size && s->recv_consumed == *s->final_size);
    if (!recv_ended && !s->stop_sent) {
      Frame f;
      f.type = FrameType::stop_sending;
      f.stream_id = s->id;
      send(f);
      s->stop_sent = true;
      std::uint64_t unread = s->unread();
      s->recv_buffer.clear();
      s->recv_head = 0;
      grant_credit(*s, unread);
    }
  }
  drop_if_done(s);
  if (closing_) streams_.erase(s->id);
}

}  // namespace detail

}  // namespace sorvani::p2p
