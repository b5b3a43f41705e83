// The reply parsed by Beast into a buffer of our own, so each piece of the
// body goes on to the caller as it arrives; every read races a timer.

#include "base/http/stream_fetch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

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
// Both the most that one read asks for in the parsed path and the size of the piece the parser
// decodes into.
constexpr std::size_t kReadSize = 64 * 1024;
// A body of known length is read straight into pieces of this size: large
// reads take whatever the stream holds at once, so there are fewer of them.
constexpr std::size_t kBodyPieceSize = 256 * 1024;

using FetchParser = bhttp::response_parser<bhttp::buffer_body>;

// One read, or none when the limit passed first (the read is cancelled).
net::awaitable<std::optional<ByteStream::Transfer>> read_within(ByteStream& stream,
                                                                net::mutable_buffer into,
                                                                Clock::duration limit) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, limit);
  auto read = stream.read_some(into);
  auto wait = timer.async_wait(net::as_tuple(net::use_awaitable));
  // Whichever finishes first cancels the other, and the result comes only once both have ended, so
  // `into` is no longer written to after the return. A stream whose read ignored cancellation
  // would therefore hold up the time limit.
  auto first = co_await (std::move(read) || std::move(wait));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

// Closes the stream before the outcome is built, so a caller's failure path needs no close of its
// own. `error` stays empty where the kind of failure says enough.
FetchOutcome fetch_failed(ByteStream& stream, FetchFailure failure, std::string error,
                          int status = 0) {
  stream.close();
  return FetchOutcome{failure, std::move(error), status};
}

// The rest of a body of `length` bytes whose head is parsed: what `buffer`
// holds of it, then every read handed on as it comes. The parser would only
// copy each byte once more on the way.
net::awaitable<FetchOutcome> take_sized_body(ByteStream& stream, beast::flat_buffer& buffer,
                                             std::uint64_t length, int status,
                                             const StreamFetch& fetch) {
  // With a length of 300000 and 1000 bytes already buffered, 299000 are left; full reads then
  // bring 262144 and 36856.
  std::uint64_t left = length;
  if (buffer.size() > 0 && left > 0) {
    // Capped at `left`, so bytes that follow the body in the buffer are not handed on as part of
    // it.
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    const auto* bytes = static_cast<const char*>(buffer.data().data());
    if (!fetch.on_piece(std::string_view(bytes, first))) {
      co_return fetch_failed(stream, FetchFailure::stopped, {}, status);
    }
    left -= first;
  }
  // The parser's buffer has no further use, as the reads below go straight into `piece`; its
  // memory is given back before that is allocated.
  buffer.clear();
  buffer.shrink_to_fit();
  // Sized by what is left when that is less than a full piece. A body already complete gives an
  // empty vector, and the loop is skipped.
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPieceSize, left)));
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left));
    std::optional<ByteStream::Transfer> read =
        co_await read_within(stream, net::buffer(piece.data(), want), fetch.piece_limit);
    if (!read) co_return fetch_failed(stream, FetchFailure::stalled, {}, status);
    // Bytes that come together with an error are handed on and counted first; the error matters
    // only if the body is still short after them.
    auto [read_ec, n] = *read;
    if (n > 0) {
      if (!fetch.on_piece(std::string_view(piece.data(), n))) {
        co_return fetch_failed(stream, FetchFailure::stopped, {}, status);
      }
      left -= n;
    }
    if (left > 0 && read_ec == net::error::eof) {
      co_return fetch_failed(stream, FetchFailure::broke_off,
                             bhttp::make_error_code(bhttp::error::partial_message).message(),
                             status);
    }
    if (left > 0 && read_ec) {
      co_return fetch_failed(stream, FetchFailure::broke_off, read_ec.message(), status);
    }
  }
  stream.finish_sending();
  co_return FetchOutcome{FetchFailure::none, {}, status};
}

}  // namespace

net::awaitable<FetchOutcome> fetch_on_stream(ByteStream& stream, const StreamRequest& request,
                                             const StreamFetch& fetch) {
  if (StreamReply sent = co_await send_request_on_stream(stream, request); !sent.ok()) {
    // Sending fails in just these two ways. The stream needs no close here: a failed write has
    // closed it, and an unusable request never touched it.
    co_return FetchOutcome{sent.failure == StreamFailure::unusable ? FetchFailure::unusable
                                                                   : FetchFailure::no_answer,
                           sent.error, 0};
  }
  FetchParser parser;
  parser.header_limit(kFetchHeadLimit);
  parser.body_limit(boost::none);  // the caller judges the length
  beast::flat_buffer buffer;
  std::array<char, kReadSize> piece{};
  // Fixed once, after the request is sent, so a head that trickles in cannot extend its time: with
  // a limit of 10 s and 8 s gone, the next read gets 2 s. The piece limit, by contrast, starts
  // afresh with each read.
  const Clock::time_point head_deadline = Clock::now() + fetch.head_limit;
  bool head_told = false;

  for (;;) {
    // Until the head is told the parser is not eager and stops at the end of the head, so on_head
    // runs before any on_piece and can refuse the body. Eager parsing then lets it decode body
    // bytes.
    if (parser.is_header_done() && !head_told) {
      head_told = true;
      parser.eager(true);
      if (!fetch.on_head(static_cast<int>(parser.get().result_int()))) {
        co_return fetch_failed(stream, FetchFailure::stopped, {}, parser.get().result_int());
      }
    }
    if (parser.is_done()) break;
    // A body of stated length leaves the parser here. Chunked bodies, and those that run to the
    // end of the stream, stay in this loop because only the parser can find their end.
    if (head_told && !parser.chunked() && parser.content_length()) {
      co_return co_await take_sized_body(stream, buffer, *parser.content_length(),
                                         static_cast<int>(parser.get().result_int()), fetch);
    }
    boost::system::error_code ec;
    if (buffer.size() > 0) {
      // The parser writes the decoded body through this pointer and counts `size` down as it goes,
      // so both are set anew before each put().
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      // If 1000 bytes were decoded, `size` has gone from 65536 to 64536 and `taken` is 1000; chunk
      // size lines are used up but do not count.
      const std::size_t taken = piece.size() - parser.get().body().size;
      if (taken > 0 && !fetch.on_piece(std::string_view(piece.data(), taken))) {
        co_return fetch_failed(stream, FetchFailure::stopped, {}, parser.get().result_int());
      }
      // The piece is full while input remains: go round with an emptied piece before reading more.
      if (ec == bhttp::error::need_buffer) continue;
      // Goes round only after some progress; a put() that neither used nor decoded anything falls
      // through to the read, or the loop would spin.
      if (!ec && (used > 0 || taken > 0)) continue;
      if (ec && ec != bhttp::error::need_more) {
        co_return fetch_failed(stream, head_told ? FetchFailure::broke_off : FetchFailure::no_answer,
                               ec.message());
      }
    }
    // Held at zero once the deadline has passed, so the timer is due at once.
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
      // Completes a body that ends with the stream, and the next round leaves the loop at
      // is_done(). A chunked body without its last chunk fails here instead.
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
  // Reached by replies the parser finished itself; those of stated length have finished the send
  // side in take_sized_body.
  stream.finish_sending();
  co_return FetchOutcome{FetchFailure::none, {}, static_cast<int>(parser.get().result_int())};
}

}  // namespace sorvani::http
