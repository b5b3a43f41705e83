#include "fake_ollama_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvani::testing {

namespace {

std::vector<std::string> fake_ollama_argv(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {FAKE_OLLAMA_PROGRAM, "--port", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace

FakeOllama::FakeOllama(const std::vector<std::string>& options)
    : program_(fake_ollama_argv(options), "fake_ollama") {}

std::string FakeOllama::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(program_.port());
}

// A port bound and never listened on, held for the life of the test
// program: a connection to it is refused, and no server started later (a
// fake Ollama beside it) can be given the same port, as one picked and
// closed again could be.
std::uint16_t closed_port() {
  static const std::uint16_t port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }();
  return port;
}

std::string closed_endpoint() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

}  // namespace sorvani::testing
