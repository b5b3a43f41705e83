#include "base/p2p/stream.h"

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include "base/p2p/connection_internal.h"

namespace sorvani::p2p {

namespace net = boost::asio;

namespace detail {

void start_read(const std::shared_ptr<StreamCore>& core, MutableBuffers buffers,
                IoHandler handler) {
  if (!core) {
    net::post(net::system_executor(),
              net::append(std::move(handler), net::error::bad_descriptor, std::size_t{0}));
    return;
  }
  auto connection = core->connection;
  net::post(connection->strand(),
            [connection, core, buffers, h = std::move(handler)]() mutable {
              connection->stream_read(core, buffers, std::move(h));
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
  net::post(connection->strand(),
            [connection, core, buffers, h = std::move(handler)]() mutable {
              connection->stream_write(core, buffers, std::move(h));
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
