// The reply parsed by Beast into a buffer of our own, so each piece of the
// body goes on to the caller as it arrives; every read races a timer.

#include "base/http/stream_fetch.h"

#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/http/byte_stream.h"

namespace sorvani::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFetchHeadLimit = 64 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;

using FetchParser = bhttp::response_parser<bhttp::buffer_body>;

// One read, or none when the limit passed first (the read is cancelled).
net::awaitable<std::optional<ByteStream::Transfer>> read_within(ByteStream& stream,
                                                                net::mutable_buffer into,
                                                                Clock::duration limit) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, limit);
  auto read = stream.read_some(into);
  auto wait = timer.async_wait(net::as_tuple(net::use_awaitable));
  auto first = co_await (std::move(read) || std::move(wait));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

FetchOutcome fetch_failed(ByteStream& stream, FetchFailure failure, std::string error,
                          int status = 0) {
  stream.close();
  return FetchOutcome{failure, std::move(error), status};
}

}  // namespace

net::awaitable<FetchOutcome> fetch_on_stream(ByteStream& stream, const StreamRequest& request,
                                             const StreamFetch& fetch) {
  if (StreamReply sent = co_await send_request_on_stream(stream, request); !sent.ok()) {
    co_return FetchOutcome{sent.failure == StreamFailure::unusable ? FetchFailure::unusable
                                                                   : FetchFailure::no_answer,
                           sent.error, 0};
  }
  FetchParser parser;
  parser.header_limit(kFetchHeadLimit);
  parser.body_limit(boost::none);  // the caller judges the length
  beast::flat_buffer buffer;
  std::array<char, kReadSize> piece{};
  const Clock::time_point head_deadline = Clock::now() + fetch.head_limit;
  bool head_told = false;

  for (;;) {
    if (parser.is_header_done() && !head_told) {
      head_told = true;
      parser.eager(true);
      if (!fetch.on_head(static_cast<int>(parser.get().result_int()))) {
        co_return fetch_failed(stream, FetchFailure::stopped, {}, parser.get().result_int());
      }
    }
    if (parser.is_done()) break;
    boost::system::error_code ec;
    if (buffer.size() > 0) {
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      const std::size_t taken = piece.size() - parser.get().body().size;
      if (taken > 0 && !fetch.on_piece(std::string_view(piece.data(), taken))) {
        co_return fetch_failed(stream, FetchFailure::stopped, {}, parser.get().result_int());
      }
      if (ec == bhttp::error::need_buffer) continue;
      if (!ec && (used > 0 || taken > 0)) continue;
      if (ec && ec != bhttp::error::need_more) {
        co_return fetch_failed(stream, head_told ? FetchFailure::broke_off : FetchFailure::no_answer,
                               ec.message());
      }
    }
    const Clock::duration limit = head_told ? Clock::duration(fetch.piece_limit)
                                            : std::max(head_deadline - Clock::now(), Clock::duration(0));
    std::optional<ByteStream::Transfer> read =
        co_await read_within(stream, buffer.prepare(kReadSize), limit);
    if (!read) {
      co_return fetch_failed(stream, head_told ? FetchFailure::stalled : FetchFailure::head_timeout,
                             {});
    }
    auto [read_ec, n] = *read;
    buffer.commit(n);
    if (read_ec == net::error::eof) {
      if (!parser.got_some()) {
        co_return fetch_failed(stream, FetchFailure::no_answer,
                               bhttp::make_error_code(bhttp::error::end_of_stream).message());
      }
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      parser.put_eof(ec);
      if (ec) {
        co_return fetch_failed(stream, head_told ? FetchFailure::broke_off : FetchFailure::no_answer,
                               ec.message());
      }
      continue;
    }
    if (read_ec) {
      co_return fetch_failed(stream, head_told ? FetchFailure::broke_off : FetchFailure::no_answer,
                             read_ec.message());
    }
  }
  stream.finish_sending();
  co_return FetchOutcome{FetchFailure::none, {}, static_cast<int>(parser.get().result_int())};
}

}  // namespace sorvani::http
