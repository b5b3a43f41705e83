// One HTTP/1.1 exchange over a byte stream: the head written by Beast's
// field writer, the reply fed to Beast's parser piece by piece.

#include "base/http/stream_client.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/http/byte_stream.h"
#include "base/http/read_room.h"

namespace sorvani::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::uint32_t kReplyHeadLimit = 64 * 1024;

// Setting bit 0x20 folds capitals onto small letters ('A', 0x41, becomes 0x61), so one range test
// covers both; bytes from 0x80 up stay above 'z' and fail.
bool is_token_char(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return true;
  if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char ch : name) {
    if (!is_token_char(ch)) return false;
  }
  return true;
}

// Gives nothing when the target, the method or a header could not be written as it stands. Each
// header is checked before it is inserted, so no line break can reach the head and start a line of
// its own.
std::optional<std::string> request_head(const StreamRequest& request) {
  if (!is_origin_target(request.target)) return std::nullopt;
  const std::string_view name = method_name(request.method);
  if (name.empty()) return std::nullopt;
  bhttp::request<bhttp::empty_body> head;
  head.method_string(name);
  head.target(request.target);
  head.version(11);
  for (const Header& field : request.headers) {
    if (!is_field_name(field.name) || !is_field_value(field.value)) return std::nullopt;
    head.insert(field.name, field.value);
  }
  // A Post, Put or Patch without a body still says "Content-Length: 0", which tells the peer not
  // to wait for one; a Get without a body carries no length at all.
  const bool body_expected = request.method == Method::Post || request.method == Method::Put ||
                             request.method == Method::Patch;
  if (request.body || body_expected) {
    head.content_length(request.body ? request.body->size() : 0);
  }
  // The writer's buffers point into `head`, so they are copied into a string before `head` goes
  // out of scope.
  bhttp::fields::writer writer(head.base(), head.version(), head.method());
  return beast::buffers_to_string(writer.get());
}

// The buffers are only views: the memory behind them must stay alive until this completes. Empty
// buffers end the loop without a write.
net::awaitable<boost::system::error_code> write_whole(ByteStream& stream,
                                                      std::vector<net::const_buffer> buffers) {
  while (net::buffer_size(buffers) > 0) {
    auto [ec, n] = co_await stream.write_some(buffers);
    if (ec) co_return ec;
    // Drops what went out, so the next write starts where this one ended.
    std::vector<net::const_buffer> rest;
    for (net::const_buffer b : buffers) {
      // With buffers of 100 and 50 bytes and n = 120, the first loses 100 and is dropped, the
      // second loses 20, and its last 30 bytes are what the next round writes.
      const std::size_t taken = std::min(n, b.size());
      b += taken;
      n -= taken;
      if (b.size() > 0) rest.push_back(b);
    }
    buffers = std::move(rest);
  }
  co_return boost::system::error_code{};
}

using ReplyParser = bhttp::response_parser<bhttp::string_body>;

// Feeds `parser` until the head (or, with `whole`, the whole reply) is in.
net::awaitable<boost::system::error_code> read_reply(ByteStream& stream,
                                                     beast::flat_buffer& buffer,
                                                     ReplyParser& parser, bool whole) {
  for (;;) {
    // Tested before any read, so a reply that is already in never waits for bytes the peer has no
    // reason to send.
    if (whole ? parser.is_done() : parser.is_header_done()) co_return boost::system::error_code{};
    boost::system::error_code ec;
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (!ec) continue;
      // need_more is no failure: what the parser left unused stays in `buffer` and is offered
      // again together with the bytes of the next read.
      if (ec != bhttp::error::need_more) co_return ec;
    }
    auto [read_ec, n] = co_await stream.read_some(buffer.prepare(read_room(buffer)));
    buffer.commit(n);
    if (read_ec == net::error::eof) {
      // An end before the first reply byte is told apart from one in the middle. Otherwise put_eof
      // decides: it completes a body that runs to the end of the stream and fails one cut short of
      // its stated length.
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      parser.put_eof(ec);
      if (ec) co_return ec;
      continue;
    }
    if (read_ec) co_return read_ec;
  }
}

StreamReply failed(StreamFailure failure, std::string error) {
  StreamReply out;
  out.failure = failure;
  out.error = std::move(error);
  return out;
}

}  // namespace

bool is_origin_target(std::string_view target) {
  // A space would end the target within the request line, and a line break would end the line
  // itself. Bytes from 0x7f up are refused too, so other characters must come percent-encoded.
  if (target.empty() || target.front() != '/') return false;
  for (const unsigned char ch : target) {
    if (ch <= 0x20 || ch >= 0x7f) return false;
  }
  return true;
}

bool is_field_value(std::string_view value) {
  // Tabs and bytes from 0x80 up pass, and so does an empty value.
  for (const unsigned char ch : value) {
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return false;
  }
  return true;
}

net::awaitable<StreamReply> send_request_on_stream(ByteStream& stream,
                                                   const StreamRequest& request) {
  // `head` stays in this coroutine's frame while the write runs, because `out` only points into
  // it. An unusable request returns before the stream is touched and leaves it open.
  const std::optional<std::string> head = request_head(request);
  if (!head) {
    co_return failed(StreamFailure::unusable,
                     "the request cannot be written: its method, path or a header is not valid");
  }
  std::vector<net::const_buffer> out{net::buffer(*head)};
  if (request.body) out.push_back(net::buffer(*request.body));
  if (auto ec = co_await write_whole(stream, std::move(out)); ec) {
    stream.close();
    co_return failed(StreamFailure::no_answer, ec.message());
  }
  // A default reply counts as ok; its status of 0 means only that the request went out.
  co_return StreamReply{};
}

net::awaitable<StreamReply> exchange_on_stream(ByteStream& stream, const StreamRequest& request,
                                               std::size_t reply_ceiling) {
  if (StreamReply sent = co_await send_request_on_stream(stream, request); !sent.ok()) {
    co_return sent;
  }

  ReplyParser parser;
  parser.header_limit(kReplyHeadLimit);
  parser.body_limit(reply_ceiling);
  // Eager parsing lets one put() go on from the head into the body, so the first read_reply may
  // already take in body bytes, or even the whole reply.
  parser.eager(true);
  // The reply to a Head request may state a length but has no body; without this the parser would
  // wait for those bytes.
  if (request.method == Method::Head) parser.skip(true);
  beast::flat_buffer buffer;
  if (auto ec = co_await read_reply(stream, buffer, parser, false); ec) {
    stream.close();
    // The ceiling can be passed while the head is still being read, for instance by its stated
    // length, so both stages test for it.
    if (ec == bhttp::error::body_limit) {
      co_return failed(StreamFailure::too_large, "the reply is larger than its ceiling");
    }
    co_return failed(StreamFailure::no_answer, ec.message());
  }
  // Goes on with the same buffer and parser, which hold whatever arrived along with the head. From
  // here on a failure means a reply that began and broke off, not a missing answer.
  if (auto ec = co_await read_reply(stream, buffer, parser, true); ec) {
    stream.close();
    if (ec == bhttp::error::body_limit) {
      co_return failed(StreamFailure::too_large, "the reply is larger than its ceiling");
    }
    co_return failed(StreamFailure::broke_off, ec.message());
  }
  stream.finish_sending();
  StreamReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = std::move(parser.get().body());
  co_return reply;
}

}  // namespace sorvani::http
