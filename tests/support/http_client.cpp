/*
 * A small blocking HTTP client for tests, talking to a server on the loopback address, with
 * helpers that build requests and parse replies. Received bytes collect in `pending_`; the line,
 * exact-length and chunk readers take from its front and call fill() when they need more, so bytes
 * read past one part remain for the next. read_reply() builds on these to read the head and then
 * the body in the framing the headers name. Nothing waits for data longer than the receive timeout
 * set on the socket.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace sorvani::testing {
namespace {

// "Name: value" added to `headers`; lines without a colon are skipped.
void add_header_line(std::string_view line, http::Headers& headers) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  headers.add(std::string(line.substr(0, colon)), std::string(value));
}

// The code in "HTTP/1.1 200 OK"; 0 when the line has none.
int status_code(std::string_view status_line) {
  const std::size_t space = status_line.find(' ');
  // Three characters must follow the space: "HTTP/1.1 200" has its space at 8 and is 12 long,
  // which is just enough. Text that is not a number also comes out as 0.
  if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
  const std::string code(status_line.substr(space + 1, 3));
  return std::atoi(code.c_str());
}

}  // namespace

HttpClient::HttpClient(std::uint16_t port, std::chrono::seconds patience)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // With this timeout a recv on a silent connection fails after `patience` instead of hanging the
  // test.
  timeval timeout{static_cast<time_t>(patience.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // The destructor does not run when the constructor throws, so the socket has been closed by
    // hand.
    throw std::runtime_error("connect failed");
  }
}

HttpClient::~HttpClient() { ::close(fd_); }

int connect_error(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is kept before the close, which could overwrite it. A result of 0 means that something
  // accepted the connection.
  const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

bool HttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a connection closed by the peer an error here rather than a SIGPIPE that
    // ends the test program. The call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpClient::fill() {
  char buf[65536];
  ssize_t n;
  // A signal (a child of the studio ending) interrupts the wait, not the reply.
  do {
    n = ::recv(fd_, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  // Zero is the server's close and a negative result an error or the timeout; either way no more
  // bytes come.
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> HttpClient::read_line() {
  for (;;) {
    const std::size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      // The line ending is removed along with the line, though it is not part of what is returned.
      pending_.erase(0, end + 2);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

std::optional<std::string> HttpClient::read_exact(std::size_t n) {
  while (pending_.size() < n) {
    if (!fill()) return std::nullopt;
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

std::optional<HttpReply> HttpClient::read_head() {
  auto status_line = read_line();
  if (!status_line) return std::nullopt;
  HttpReply reply;
  reply.status = status_code(*status_line);
  if (reply.status == 0) return std::nullopt;
  while (auto line = read_line()) {
    // The blank line ends the head; whatever follows it is still unread or in `pending_`.
    if (line->empty()) return reply;
    add_header_line(*line, reply.headers);
  }
  return std::nullopt;
}

std::optional<std::string> HttpClient::read_chunk() {
  auto size_line = read_line();
  if (!size_line) return std::nullopt;
  // The size is hexadecimal: "1a" announces 26 bytes.
  const std::size_t size = std::stoul(*size_line, nullptr, 16);
  auto data = read_exact(size);
  // The line ending after the data has to be taken too, or the next call would read it as a size.
  // After the final chunk of size 0 this takes the closing blank line.
  if (!data || !read_line()) return std::nullopt;
  if (size == 0) return std::nullopt;
  return data;
}

// `head` tells that the request was a HEAD, whose reply may carry a Content-Length with no body
// after it; trying to read one would only wait out the timeout.
std::optional<HttpReply> HttpClient::read_reply(bool head) {
  auto reply = read_head();
  // Interim replies and a switch of protocols carry no body of their own.
  if (!reply || head || reply->status == 101 || reply->status == 100) return reply;
  if (reply->headers.get("Transfer-Encoding") == "chunked") {
    while (auto chunk = read_chunk()) reply->body += *chunk;
  } else if (auto length = reply->headers.get("Content-Length")) {
    auto body = read_exact(std::stoul(std::string(*length)));
    if (!body) return std::nullopt;
    reply->body = std::move(*body);
  } else {
    // With no length given, the body runs until the server closes the connection.
    while (fill()) {
    }
    reply->body = std::move(pending_);
    pending_.clear();
  }
  return reply;
}

bool HttpClient::closed_by_server() {
  // Unread bytes mean the reply was not used up, so the close cannot be judged yet.
  if (!pending_.empty()) return false;
  char c;
  // Only an orderly close gives 0; data, a reset or the timeout gives false. A byte that does
  // arrive is taken off the stream.
  return ::recv(fd_, &c, 1, 0) == 0;
}

std::optional<std::size_t> HttpClient::drain() {
  // Bytes already buffered count towards the total as well.
  std::size_t total = pending_.size();
  pending_.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    // A reset counts as an end just like an orderly close.
    if (n == 0 || errno == ECONNRESET) return total;
    if (errno == EINTR) continue;
    return std::nullopt;  // the five seconds of SO_RCVTIMEO passed
  }
}

std::string http_request(std::string_view method, std::string_view target,
                         std::string_view header_lines, std::optional<std::string_view> body) {
  std::string raw = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // Each line in `header_lines` must bring its own "\r\n", since the next header or the blank line
  // is put directly behind it.
  raw += header_lines;
  // An empty body still sends "Content-Length: 0"; only a missing one leaves the header out.
  if (body) raw += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  raw += "\r\n";
  if (body) raw += *body;
  return raw;
}

HttpReply http_exchange(std::uint16_t port, std::string_view raw) {
  HttpClient client(port, kReplyPatience);
  // The result of the send is not checked: a server may answer and close before it has taken the
  // whole request, and that reply can still be read.
  client.send(raw);
  auto reply = client.read_reply(raw.starts_with("HEAD "));
  // No complete reply shows to the test as a default HttpReply.
  if (!reply) return {};
  return std::move(*reply);
}

HttpReply parse_http_reply(const std::string& text) {
  HttpReply reply;
  const std::size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  // The body is kept just as it stands in the text; chunked framing is not undone here.
  reply.body = text.substr(head_end + 4);
  std::string_view head = std::string_view(text).substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  reply.status = status_code(head.substr(0, line_end));
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    add_header_line(head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                          : line_end - start),
                    reply.headers);
  }
  return reply;
}

std::string request_from_text(std::string_view written, std::string_view token) {
  std::string text(written);
  for (std::size_t at; (at = text.find("{token}")) != std::string::npos;) text.replace(at, 7, token);
  const std::size_t line_end = text.find('\n');
  const std::string first = text.substr(0, line_end);
  const std::size_t space = first.find(' ');
  std::string headers;
  std::size_t at = line_end + 1;
  // In "POST /a\nX: 1\n\nhi" the headers start at 8 and the loop stops at 13, the blank line's
  // line feed, so the body is "hi" from 14.
  while (at < text.size() && text[at] != '\n') {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    headers += text.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  std::optional<std::string_view> body;
  // A blank line with nothing after it gives an empty body, while text that ends with its headers
  // gives none.
  if (at < text.size()) body = std::string_view(text).substr(at + 1);
  return http_request(first.substr(0, space), first.substr(space + 1), headers, body);
}

}  // namespace sorvani::testing
