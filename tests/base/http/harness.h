#pragma once
// A server on 127.0.0.1 with an ephemeral port, run on its own threads, and
// a small raw-socket client that reads replies byte for byte.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"

namespace sorvani::http::testing {

class Harness {
 public:
  explicit Harness(Router router);
  ~Harness();
  std::uint16_t port() const { return server_->port(); }
  void stop_server() { server_->stop(); }

 private:
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Server> server_;
};

struct Reply {
  int status = 0;
  Headers headers;
  std::string body;
};

class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes);
  // Reads one whole reply (Content-Length, chunked, or up to the close);
  // a reply to HEAD has no body. None when the connection ended first.
  std::optional<Reply> read_reply(bool head = false);
  // Reads the status line and headers only.
  std::optional<Reply> read_head();
  // The next chunk of a chunked body; none at its end or on a closed socket.
  std::optional<std::string> read_chunk();
  // True when the server has closed the connection (reads end of stream).
  bool closed_by_server();

 private:
  bool fill();
  std::optional<std::string> read_line();
  std::optional<std::string> read_exact(std::size_t n);
  int fd_ = -1;
  std::string pending_;
};

// One request on a fresh connection.
Reply request(std::uint16_t port, std::string_view raw, bool head = false);

// The output of running curl with these arguments (no shell, loopback).
std::string run_curl(const std::vector<std::string>& args);

}  // namespace sorvani::http::testing
