#include "fake_provider_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sorvani::testing {

FakeProvider::FakeProvider(const std::vector<std::string>& options) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {"/usr/bin/python3", FAKE_PROVIDER_SCRIPT, "--port", "0",
                                   "--record", record_.path().string()};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start the fake provider");
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  port_ = static_cast<std::uint16_t>(std::stoi(line.empty() ? "0" : line));
  if (port_ == 0) throw std::runtime_error("the fake provider printed no port");
}

FakeProvider::~FakeProvider() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string FakeProvider::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::optional<std::string> FakeProvider::request(int n) const {
  std::ifstream in(record_ / (std::to_string(n) + ".request"), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int FakeProvider::requests() const {
  int n = 0;
  while (std::filesystem::exists(record_ / (std::to_string(n + 1) + ".request"))) ++n;
  return n;
}

bool FakeProvider::wait_closed(int n, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(record_ / (std::to_string(n) + ".closed"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace sorvani::testing
