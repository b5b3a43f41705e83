#pragma once
// The Asio insides of the event-stream handle. Included only by this
// folder's .cpp files.

#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "base/http/sse.h"

namespace sorvani::http {

struct SseSender::Impl {
  using Channel = boost::asio::experimental::concurrent_channel<void(
      boost::system::error_code, std::string)>;

  explicit Impl(boost::asio::any_io_executor ex) : channel(ex, kCapacity) {}

  static constexpr std::size_t kCapacity = 16;
  // Formatted events and keep-alive comments; an error code ends the stream.
  Channel channel;
};

}  // namespace sorvani::http
