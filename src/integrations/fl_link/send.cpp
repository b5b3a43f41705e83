// Sending: one command line at a time through the slot, within the
// link's time limit.

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "integrations/fl_link/link_internal.h"

namespace sorvani::fl_link {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kNotConnected = "no FL script is connected";
constexpr std::string_view kWriteFailed = "could not write to the connected script: ";

// Whether the deadline has passed, and whether the write has ended before
// it: both are only read and written on the write's strand.
struct WriteRace {
  bool ended = false;
  bool expired = false;
};

// Runs on a strand of its own (see below), as does the deadline's handler:
// the write and the deadline never run at once, and a deadline met after
// the write ended touches nothing.
awaitable<std::optional<std::string>> write_before_deadline(tcp::socket& socket,
                                                            std::string_view line,
                                                            std::chrono::milliseconds limit) {
  auto strand = co_await asio::this_coro::executor;
  auto race = std::make_shared<WriteRace>();
  asio::steady_timer deadline(strand);
  deadline.expires_after(limit);
  deadline.async_wait(asio::bind_executor(strand, [race, &socket](boost::system::error_code ec) {
    if (ec || race->ended) return;
    race->expired = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  }));
  // Every byte of the line, or why not: the system's text, "write zero"
  // for a write that took nothing. The deadline is looked at before each
  // write too: met between two writes, its cancel finds nothing to stop.
  std::optional<std::string> failed;
  while (!line.empty() && !race->expired) {
    auto [error, written] = co_await socket.async_write_some(
        asio::buffer(line.data(), line.size()), asio::as_tuple(asio::use_awaitable));
    if (error) {
      failed = error.message();
      break;
    }
    if (written == 0) {
      failed = "write zero";
      break;
    }
    line.remove_prefix(written);
  }
  race->ended = true;
  deadline.cancel();
  // A deadline met just as the last bytes went out changes nothing.
  if (line.empty()) co_return std::nullopt;
  if (race->expired) {
    co_return fmt::format("timed out after {} ms (the script is not reading)", limit.count());
  }
  co_return failed;
}

awaitable<std::optional<std::string>> write_line_within(tcp::socket& socket, std::string_view line,
                                                        std::chrono::milliseconds limit) {
  auto strand = asio::make_strand(socket.get_executor());
  auto write = write_before_deadline(socket, line, limit);
  // The write keeps its own deadline; the caller's cancellation is not
  // handed on to the strand, where this Asio would post it to a write that
  // may have ended and freed the signal it reaches.
  co_return co_await asio::co_spawn(strand, std::move(write),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace

awaitable<std::optional<FlSendError>> send_fl_command(FlLink& link, const Command& command) {
  // Built before the slot is taken, so the lock covers only the write.
  const std::string line = encode_command_line(command);
  auto slot = co_await link.slot.lock();
  if (!*slot) co_return FlSendError{SendFailure::not_connected, std::string(kNotConnected)};
  std::optional<std::string> failed =
      co_await write_line_within((*slot)->socket, line, link.options.write_limit);
  if (!failed) co_return std::nullopt;
  // The script must dial again before another command can reach it.
  close_script(**slot);
  slot->reset();
  co_return FlSendError{SendFailure::write_failed, std::string(kWriteFailed) + *failed};
}

awaitable<bool> script_connected(FlLink& link) {
  auto slot = co_await link.slot.lock();
  co_return slot->has_value();
}

}  // namespace sorvani::fl_link
