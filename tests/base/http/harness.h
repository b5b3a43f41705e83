#pragma once
// A server on 127.0.0.1 with an ephemeral port, run on its own threads, and
// the shared raw-socket client that reads replies byte for byte.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "support/http_client.h"

namespace sorvani::http::testing {

class Harness {
 public:
  explicit Harness(Router router, ServerOptions options = {});
  ~Harness();
  std::uint16_t port() const { return server_->port(); }
  std::size_t idle_connections() const { return server_->idle_connections(); }
  std::size_t unfinished_heads() const { return server_->unfinished_heads(); }
  std::size_t unfinished_bodies() const { return server_->unfinished_bodies(); }
  void stop_server() { server_->stop(); }

 private:
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Server> server_;
};

using Reply = sorvani::testing::HttpReply;
using Client = sorvani::testing::HttpClient;

// One request on a fresh connection.
Reply request(std::uint16_t port, std::string_view raw, bool head = false);

// The output of running curl with these arguments (no shell, loopback).
std::string run_curl(const std::vector<std::string>& args);

}  // namespace sorvani::http::testing
