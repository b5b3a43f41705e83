#include "base/p2p/stream.h"

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include "base/p2p/connection_internal.h"

namespace sorvani::p2p {

namespace net = boost::asio;

namespace detail {

namespace {

// Numbers the operation and, when its caller can cancel it (a time limit
// raced against it, an aborted task), ends it with operation_aborted on
// request. The slot is assigned here, before the operation is queued, so
// that no cancellation can slip in between.
std::uint64_t watch_cancellation(const std::shared_ptr<StreamCore>& core, IoHandler& handler) {
  const std::uint64_t op = ++core->op_counter;
  auto slot = handler.get_cancellation_slot();
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<StreamCore>(core), op](net::cancellation_type) {
      auto s = weak.lock();
      if (!s) return;
      auto connection = s->connection;
      net::post(connection->strand(), [connection, s, op] { connection->stream_cancel(s, op); });
    });
  }
  return op;
}

}  // namespace

void start_read(const std::shared_ptr<StreamCore>& core, MutableBuffers buffers,
                IoHandler handler) {
  if (!core) {
    net::post(net::system_executor(),
              net::append(std::move(handler), net::error::bad_descriptor, std::size_t{0}));
    return;
  }
  auto connection = core->connection;
  const std::uint64_t op = watch_cancellation(core, handler);
  net::post(connection->strand(),
            [connection, core, buffers, h = std::move(handler), op]() mutable {
              connection->stream_read(core, buffers, std::move(h), op);
            });
}

void start_write(const std::shared_ptr<StreamCore>& core, ConstBuffers buffers,
                 IoHandler handler) {
  if (!core) {
    net::post(net::system_executor(),
              net::append(std::move(handler), net::error::bad_descriptor, std::size_t{0}));
    return;
  }
  auto connection = core->connection;
  const std::uint64_t op = watch_cancellation(core, handler);
  net::post(connection->strand(),
            [connection, core, buffers, h = std::move(handler), op]() mutable {
              connection->stream_write(core, buffers, std::move(h), op);
            });
}

}  // namespace detail

PeerStream::PeerStream(std::shared_ptr<detail::StreamCore> core) : core_(std::move(core)) {}

PeerStream::~PeerStream() {
  if (!core_) return;
  auto connection = core_->connection;
  net::post(connection->strand(),
            [connection, core = std::move(core_)] { connection->stream_release(core); });
}

PeerStream& PeerStream::operator=(PeerStream&& other) noexcept {
  if (this != &other) {
    PeerStream old(std::move(*this));
    core_ = std::move(other.core_);
  }
  return *this;
}

PeerStream::executor_type PeerStream::get_executor() const {
  if (!core_) return {};
  return core_->connection->strand();
}

std::uint64_t PeerStream::id() const { return core_ ? core_->id : 0; }

void PeerStream::finish() {
  if (!core_) return;
  auto connection = core_->connection;
  net::post(connection->strand(), [connection, core = core_] { connection->stream_finish(core); });
}

void PeerStream::reset(std::uint64_t code) {
  if (!core_) return;
  auto connection = core_->connection;
  net::post(connection->strand(),
            [connection, core = core_, code] { connection->stream_reset(core, code); });
}

}  // namespace sorvani::p2p
