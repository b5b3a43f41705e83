// One track's download: the piece sink (part file and running digest) is
// shared with the transfer, which may run on the blocking pool (the direct
// way's HTTP client) or on the runtime (a peer stream).

#include "lunvik/live_join/track_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/evp.h>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/http/byte_stream.h"
#include "base/http/stream_fetch.h"
#include "base/model_client/http_client.h"
#include "lunvik/live/codes.h"
#include "lunvik/peer/exchange.h"
#include "lunvik/peer/ids.h"
#include "lunvik/peer/master_links.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kMasterSilentShort = "the master's studio did not answer";
constexpr std::string_view kStalled = "the transfer stalled";
// The part file's bytes are handed to the disk in steps of this size while
// they come, so the flush before the rename waits for the last step only.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// Lower-case hex, the high half of each byte first: 0xaf gives "af".
std::string hex_digest(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// The part file and the digest of what went into it. Pieces come from one
// transfer at a time; the mutex only orders them against finish().
class PartSink {
 public:
  // The digest context may come back null; the constructor lets that pass and open() reports it.
  PartSink(std::uint64_t announced, std::function<void(std::uint64_t)> on_progress)
      : announced_(announced), on_progress_(std::move(on_progress)), digest_(EVP_MD_CTX_new()) {}
  ~PartSink() {
    // Closes the file of a download that ended before finish(), which leaves fd_ at -1.
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(digest_);
  }
  // A copy would close the same descriptor and free the same digest a second time.
  PartSink(const PartSink&) = delete;
  PartSink& operator=(const PartSink&) = delete;

  // Has to succeed before the first write() or finish(): it starts the digest and sets the
  // descriptor. O_TRUNC empties a part file left by an earlier try, so the digest and the file
  // begin together at the first byte; a download does not resume.
  Status open(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (!digest_ || EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) {
      return fail(ErrorKind::internal, "SHA-256 is not available");
    }
    Result<fs::Descriptor> file = fs::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) return std::move(file).error();
    // From here the sink owns the descriptor and has to close it.
    fd_ = file->release();
    return {};
  }

  // False stops the transfer; failure() then says why.
  bool write(std::string_view piece) {
    std::uint64_t received = 0;
    {
      std::lock_guard lock(mutex_);
      // The first failure stays: later pieces are refused without changing its text.
      if (failure_) return false;
      // Written as a subtraction because it cannot wrap: received_ never passes announced_. With
      // 10 bytes announced and 8 received, a piece of 3 is refused whole, and none of it reaches
      // the file.
      if (piece.size() > announced_ - received_) {
        failure_ = "the master sent more than the track's " + std::to_string(announced_) + " bytes";
        return false;
      }
      // The system may take only part of a piece, so the rest is offered again until nothing is
      // left.
      while (!piece.empty()) {
        const ssize_t n = ::write(fd_, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so it is told as an I/O error instead of being
        // tried forever.
        if (n <= 0) {
          failure_ = fs::os_error_text(n < 0 ? errno : EIO);
          return false;
        }
        // Only the bytes the file took are hashed, which keeps digest and file equal after a short
        // write.
        EVP_DigestUpdate(digest_, piece.data(), static_cast<std::size_t>(n));
        received_ += static_cast<std::uint64_t>(n);
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
      start_writeback();
      received = received_;
    }
    // Called after the mutex is released, with the count copied under it: a callback that asks for
    // failure() would otherwise lock the same mutex twice and hang.
    if (on_progress_) on_progress_(received);
    return true;
  }

  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Flushes and closes the part file; gives the digest of its bytes.
  Result<std::string> finish() {
    // Ends the digest, so it is called once, after the last write(). A transfer that failed gives
    // its failure and no digest.
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return fs::os_error(errno);
    }
    fd_ = -1;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(digest_, bytes, &size) != 1) {
      return fail(ErrorKind::internal, "SHA-256 is not available");
    }
    return hex_digest(bytes, size);
  }

 private:
  // Starts writing what came since the last step to the disk, without
  // waiting for it: a long track would otherwise sit in memory until the
  // flush in finish() writes it all at once. Under the mutex.
  void start_writeback() {
#ifdef __linux__
    // Pieces of 3 MiB show the steps: nothing happens at 3 and 6 MiB, then at 9 MiB the whole
    // range from 0 to 9 is started and the next step counts from there.
    if (received_ - written_back_ < kWritebackStep) return;
    ::sync_file_range(fd_, static_cast<off_t>(written_back_),
                      static_cast<off_t>(received_ - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = received_;
#endif
  }

  mutable std::mutex mutex_;
  // -1 while no file is open.
  int fd_ = -1;
  std::uint64_t announced_ = 0;
  std::uint64_t received_ = 0;
  // How far start_writeback() has got; never past received_.
  std::uint64_t written_back_ = 0;
  std::function<void(std::uint64_t)> on_progress_;
  EVP_MD_CTX* digest_ = nullptr;
  std::optional<std::string> failure_;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// The hash goes into the path unescaped, which holds because fetch_track has already refused all
// but a SHA-256 digest.
std::string track_path(const TrackFetch& fetch) { return "/peer/track/" + fetch.hash; }

// A new stream on the cached (or a new) connection to the master.
net::awaitable<Result<std::shared_ptr<http::ByteStream>>> open_track_stream(
    std::shared_ptr<peer::PeerState> peers, const p2p::PeerId& id, const FetchLimits& limits) {
  std::shared_ptr<peer::MasterLinks> links = peer::endpoint_links(std::move(peers));
  // The connect limit is used twice, here for the link and below for the stream on it, so both
  // steps together may take up to twice that long.
  Result<peer::MasterLinkHandle> link = co_await links->open(id, limits.connect);
  if (!link) co_return std::move(link).error();
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, limits.connect);
  auto opening = (*link)->open_stream();
  auto waiting = timer.async_wait(net::as_tuple(net::use_awaitable));
  // Whichever ends first cancels the other. Index 1 is the timer, so a link that is up but gives
  // no stream counts as a silent master.
  auto first = co_await (std::move(opening) || std::move(waiting));
  if (first.index() == 1) co_return fail(std::string(kMasterSilentShort));
  Result<std::shared_ptr<http::ByteStream>> stream = std::get<0>(std::move(first));
  if (!stream) co_return fail("lost the master's studio: " + stream.error().message);
  co_return stream;
}

// `fetch` is only referred to, so it must outlive this coroutine; fetch_track keeps it in its own
// frame while it awaits the result.
net::awaitable<Status> fetch_by_id(std::shared_ptr<peer::PeerState> peers, p2p::PeerId id,
                                   const TrackFetch& fetch, std::shared_ptr<PartSink> sink) {
  Result<std::shared_ptr<http::ByteStream>> stream =
      co_await open_track_stream(std::move(peers), id, fetch.limits);
  if (!stream) co_return std::move(stream).error();

  peer::PeerCall call{http::Method::Get, track_path(fetch), fetch.token, std::nullopt,
                      fetch.limits.head};
  http::StreamRequest request{http::Method::Get, call.path, peer::peer_request_headers(call),
                              std::nullopt};
  http::StreamFetch how;
  how.head_limit = fetch.limits.head;
  how.piece_limit = fetch.limits.piece;
  // Any status outside 2xx stops the exchange at the head, so the body of an error reply never
  // gets into the part file.
  how.on_head = [](int status) { return is_success(status); };
  how.on_piece = [sink](std::string_view piece) { return sink->write(piece); };
  const http::FetchOutcome outcome = co_await http::fetch_on_stream(**stream, request, how);
  switch (outcome.failure) {
    case http::FetchFailure::none:
      co_return Status{};
    case http::FetchFailure::unusable:
      co_return fail(outcome.error);
    case http::FetchFailure::no_answer:
      co_return fail(std::string(kMasterSilentShort) + ": " + outcome.error);
    case http::FetchFailure::head_timeout:
      co_return fail(std::string(kMasterSilentShort));
    case http::FetchFailure::stalled:
      co_return fail(std::string(kStalled));
    case http::FetchFailure::broke_off:
      co_return fail("the transfer broke off: " + outcome.error);
    // Stopped by one of the two callbacks above: on_head over the status or on_piece over the
    // sink. The status is looked at first, and only a good one leaves the sink's failure as the
    // reason.
    case http::FetchFailure::stopped:
      break;
  }
  if (!is_success(outcome.status)) co_return fail("the master answered " + status_display(outcome.status));
  co_return fail(sink->failure().value_or("the transfer stopped"));
}

// The direct way through the one HTTP client, on the blocking pool. Its
// idle limit bounds the wait for the head as well as each pause in the
// body; `abandoned` ends it when the download is given up.
Status fetch_directly(const std::string& address, const TrackFetch& fetch,
                      const std::shared_ptr<PartSink>& sink,
                      const std::shared_ptr<std::atomic<bool>>& abandoned) {
  // Shared with the callbacks, which note the status as soon as it is known. 0 means that no
  // status has come yet.
  auto status = std::make_shared<std::atomic<long>>(0);
  model_client::HttpRequest request;
  request.url = "http://" + address + track_path(fetch);
  request.method = "GET";
  request.headers.push_back("authorization: Bearer " + fetch.token);
  request.connect_limit = fetch.limits.connect;
  // There is a single limit for both waits, so the stricter one wins: 10 seconds for the head and
  // 30 for a piece give 10 for both.
  request.idle_limit = std::min(fetch.limits.head, fetch.limits.piece);
  // One byte above the announced size, so a reply of exactly that size stays under the ceiling and
  // the sink can see the first byte too many.
  request.reply_ceiling = fetch.bytes + 1;
  request.on_status = [status](long code) { status->store(code); };
  request.on_body = [status, sink](std::string_view piece) {
    // The status is tested first, so an error reply's body stops the exchange without touching the
    // sink.
    return is_success(status->load()) && sink->write(piece);
  };
  request.still_wanted = [abandoned] { return !abandoned->load(); };
  const model_client::HttpReply reply = model_client::http_exchange(request);
  // The status noted by the callback goes first; the reply's own serves when the callback never
  // ran.
  const long code = status->load() != 0 ? status->load() : reply.status;
  // Tested before the failure kind: a 404 with a body ends as `stopped`, since on_body refused it,
  // and would otherwise be told as a transfer that stopped for no reason.
  if (code != 0 && !is_success(code)) return fail("the master answered " + status_display(static_cast<int>(code)));
  switch (reply.failure) {
    case model_client::HttpFailure::none:
      return {};
    case model_client::HttpFailure::idle:
      // Without a status the master never answered; with one, the pause came during the body.
      return fail(std::string(code == 0 ? kMasterSilentShort : kStalled));
    case model_client::HttpFailure::stopped:
      return fail(sink->failure().value_or("the transfer stopped"));
    case model_client::HttpFailure::too_large:
      return fail("the master sent more than the track's " + std::to_string(fetch.bytes) + " bytes");
    case model_client::HttpFailure::cannot_start:
    case model_client::HttpFailure::transport:
      break;
  }
  if (code == 0) return fail("cannot reach the master at " + address + ": " + reply.error);
  return fail(reply.error);
}

// Sets the flag when the download's coroutine ends or is destroyed.
struct AbandonOnExit {
  // Shared because the job on the blocking pool may still run, and read the flag, after the
  // coroutine's frame is gone.
  std::shared_ptr<std::atomic<bool>> flag;
  ~AbandonOnExit() { flag->store(true); }
};

}  // namespace

std::string status_display(int status) {
  struct Phrase {
    int code;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {200, "OK"}, {204, "No Content"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {413, "Payload Too Large"}, {422, "Unprocessable Entity"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.code == status) return std::to_string(status) + " " + std::string(p.text);
  }
  // A code outside the table still gives a text: 418 reads "418 <unknown status code>".
  return std::to_string(status) + " <unknown status code>";
}

// None stands for every failure alike, whether the file is absent, is not a regular file or cannot
// be read to its end.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  Result<fs::ReadOnlyFile> file = fs::open_regular_file(path);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Read in pieces of 1 MiB, so a file of many gigabytes never sits in memory whole.
  std::vector<char> piece(1 << 20);
  for (;;) {
    const ssize_t n = ::read(file->fd(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), piece.data(), static_cast<std::size_t>(n));
  }
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(digest.get(), bytes, &size) != 1) return std::nullopt;
  return hex_digest(bytes, size);
}

// Gives the digest of what arrived and does not compare it with fetch.hash: that is left to the
// caller, as is renaming the part file. A failed fetch leaves the part file where it is.
net::awaitable<Result<std::string>> fetch_track(std::shared_ptr<peer::PeerState> peers,
                                                TrackFetch fetch) {
  // Comes before anything else, so a bad hash neither empties a part file nor reaches a request
  // path.
  if (!live::is_sha256_hex(fetch.hash)) co_return fail(ErrorKind::refused, std::string(kNotATrackHash));
  auto sink = std::make_shared<PartSink>(fetch.bytes, fetch.on_progress);
  if (Status opened = sink->open(fetch.part_file); !opened) co_return std::move(opened).error();
  Result<peer::PeerTarget> target = peer::parse_endpoint_id(fetch.master);
  if (!target) co_return std::move(target).error();
  Status fetched;
  if (auto* id = std::get_if<p2p::PeerId>(&*target)) {
    fetched = co_await fetch_by_id(std::move(peers), *id, fetch, sink);
  } else {
    AbandonOnExit guard{std::make_shared<std::atomic<bool>>(false)};
    // The job gets its own copies of the address and the fetch and a share of the sink, since it
    // may outlast this frame. When the frame goes, the guard sets the flag and still_wanted ends
    // the exchange.
    auto direct = [address = std::get<p2p::SocketAddress>(*target).text(), fetch, sink,
                   abandoned = guard.flag] { return fetch_directly(address, fetch, sink, abandoned); };
    fetched = co_await async::spawn_blocking(std::move(direct));
  }
  // finish() is reached only after a good transfer, so no time goes into flushing a part file that
  // is of no use.
  if (!fetched) co_return std::move(fetched).error();
  co_return sink->finish();
}

}  // namespace sorvani::live_join
