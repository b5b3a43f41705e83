/*
 * Carries out HTTP requests through libcurl, one blocking exchange at a time. A session owns a
 * curl handle; each exchange resets it, sets the options afresh and runs the transfer. While curl
 * runs, its callbacks deliver or collect the body and watch for silence, and they note in a shared
 * per-request record why they stopped it. Afterwards that record is read before curl's own result
 * code to name the failure.
 */
#include "base/model_client/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "base/process/process.h"

namespace sorvani::model_client {
namespace {

// curl_global_init must finish before a handle is made; call_once makes threads arriving together
// wait for the one running it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, on perform's stack; curl hands its address back to the callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  bool status_told = false;
  std::string body;
  std::size_t received = 0;
  bool too_large = false;
  // Set when on_body returns false or still_wanted does; both end as HttpFailure::stopped.
  bool stopped = false;
  // The idle watch: the moment something last moved either way.
  std::chrono::steady_clock::time_point last_motion = std::chrono::steady_clock::now();
  curl_off_t down = -1;
  curl_off_t up = -1;
  bool idle = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before the piece is delivered or kept: with a ceiling of 1000 and 900 received, 100
  // more bytes pass, while 101 end the transfer and none of them reach on_body.
  if (transfer->received + n > transfer->request->reply_ceiling) {
    transfer->too_large = true;
    return 0;  // curl stops with a write error
  }
  transfer->received += n;
  // Told once, with the first piece and ahead of on_body, so a reader knows the status before it
  // sees any body.
  if (!transfer->status_told && transfer->request->on_status) {
    transfer->status_told = true;
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    transfer->request->on_status(status);
  }
  // With a reader set, pieces go only to it and the reply's body stays empty.
  if (transfer->request->on_body) {
    if (!transfer->request->on_body(std::string_view(data, n))) {
      transfer->stopped = true;
      return 0;
    }
    return n;
  }
  transfer->body.append(data, n);
  return n;
}

// Counted from the end of the upload and again from every piece of the
// answer: a server that keeps sending is waited for.
int watch_idle(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* transfer = static_cast<Transfer*>(user);
  // Asked on every progress call, even when no idle limit is set.
  if (transfer->request->still_wanted && !transfer->request->still_wanted()) {
    transfer->stopped = true;
    return 1;
  }
  if (transfer->request->idle_limit.count() <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  // The counters start at -1, which no real count equals, so the first call restarts the clock.
  if (down_now != transfer->down || up_now != transfer->up) {
    transfer->down = down_now;
    transfer->up = up_now;
    transfer->last_motion = now;
    return 0;
  }
  // With a limit of 5000 ms and the last motion at second 10, the first call at or after second 15
  // stops the transfer.
  if (now - transfer->last_motion < transfer->request->idle_limit) return 0;
  transfer->idle = true;
  return 1;  // curl stops with an aborted transfer
}

// Each socket curl opens is kept from the studio's children.
int keep_socket_from_children(void*, curl_socket_t socket, curlsocktype) {
  process::keep_from_children(socket);
  return CURL_SOCKOPT_OK;
}

// curl does not copy the list, so it has to live until the transfer is over.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) curl_slist_free_all(list);
  }
};

// The policy every request shares, then what this one asks for.
void set_options(CURL* h, const HttpRequest& request, Transfer& transfer, HeaderList& headers,
                 char* error_text) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, keep_socket_from_children);
  // Prompts carry the producer's texts: never hand them to a proxy named
  // by the environment, nor follow a redirect elsewhere.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.connect_limit.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  }
  if (request.time_limit.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  }
  // curl leaves the progress callback off by default; either the idle limit or still_wanted needs
  // it.
  if (request.idle_limit.count() > 0 || request.still_wanted) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_idle);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  for (const std::string& line : request.headers) {
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  // A body makes the request a POST at first, and a POST without a body sends one of zero length.
  if (request.body || request.method == "POST") {
    // No "Expect: 100-continue" wait before a large body.
    headers.list = curl_slist_append(headers.list, "Expect:");
    const std::string_view body = request.body ? std::string_view(*request.body) : "";
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the request must outlive the transfer; the
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // Replaces only the verb: a PUT with a body still sends it the way a POST does.
  if (!request.method.empty() && request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (headers.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
}

HttpReply perform(CURL* h, const HttpRequest& request) {
  HttpReply reply;
  Transfer transfer;
  transfer.request = &request;
  transfer.handle = h;
  HeaderList headers;
  char error_text[CURL_ERROR_SIZE] = {};
  set_options(h, request, transfer, headers, error_text);
  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // The URL text belongs to the handle, so it is copied into the reply here.
  reply.effective_url = effective ? effective : request.url;
  // A callback that stops curl also makes it return an error code, so the flags come first;
  // otherwise an oversized reply would be reported as a transport failure. An HTTP status such as
  // 404 is no failure here: it arrives in status, with the body.
  if (transfer.too_large) {
    reply.failure = HttpFailure::too_large;
    reply.error = "reply larger than " + std::to_string(request.reply_ceiling) + " bytes";
  } else if (transfer.idle) {
    reply.failure = HttpFailure::idle;
    reply.error =
        "the server sent nothing for " + std::to_string(request.idle_limit.count()) + " ms";
  } else if (transfer.stopped) {
    reply.failure = HttpFailure::stopped;
    reply.error = "stopped by the reader";
  } else if (code != CURLE_OK) {
    reply.failure = HttpFailure::transport;
    reply.error = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
  } else {
    reply.body = std::move(transfer.body);
  }
  return reply;
}

HttpReply cannot_start(const HttpRequest& request) {
  HttpReply reply;
  reply.failure = HttpFailure::cannot_start;
  reply.error = "cannot start an HTTP request";
  reply.effective_url = request.url;
  return reply;
}

}  // namespace

struct HttpSession::Handle {
  CURL* curl = nullptr;
};

HttpSession::HttpSession() : handle_(std::make_unique<Handle>()) {
  init_curl_once();
  // May give null; exchange then answers with cannot_start.
  handle_->curl = curl_easy_init();
}

HttpSession::~HttpSession() {
  if (handle_->curl) curl_easy_cleanup(handle_->curl);
}

// The handle serves one request at a time, so threads must not share a session without a lock of
// their own.
HttpReply HttpSession::exchange(const HttpRequest& request) {
  if (!handle_->curl) return cannot_start(request);
  // The connection is kept; every option of the last request is dropped.
  curl_easy_reset(handle_->curl);
  return perform(handle_->curl, request);
}

void prepare_http_client() { init_curl_once(); }

// The session ends with the call, so no connection is reused between calls; keep an HttpSession
// for that.
HttpReply http_exchange(const HttpRequest& request) {
  HttpSession session;
  return session.exchange(request);
}

}  // namespace sorvani::model_client
