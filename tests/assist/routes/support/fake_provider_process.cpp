/*
 * Runs a Python script as a child process and follows it through files in a temporary folder:
 * <n>.request holds the bytes of request n, and <n>.closed appears once connection n has been
 * closed. The script is given port 0, so the system picks a free port, which base() then puts in
 * the address.
 */
#include "fake_provider_process.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace sorvani::testing {

namespace {

std::vector<std::string> fake_provider_argv(const std::filesystem::path& record,
                                            const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"/usr/bin/python3", FAKE_PROVIDER_SCRIPT, "--port", "0",
                                   "--record", record.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace

// record_ is declared before program_, so the folder exists when its path goes into the arguments,
// and it is removed only after program_ is destroyed.
FakeProvider::FakeProvider(const std::vector<std::string>& options)
    : program_(fake_provider_argv(record_.path(), options), "the fake provider") {}

std::string FakeProvider::base() const { return "http://127.0.0.1:" + std::to_string(program_.port()); }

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
