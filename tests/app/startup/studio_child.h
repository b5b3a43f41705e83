#pragma once
// The built `sorvani studio` on a home of its own, driven over 127.0.0.1
// with the token it wrote to its instance record.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/startup/instance.h"
#include "daemon_process.h"
#include "support/http_client.h"

namespace sorvani::app::testing {

class StudioChild {
 public:
  // `sorvani studio --no-browser --port 0`, output in `folder`, with
  // SORVANI_HOME set to `home` and `env` on top.
  StudioChild(const std::filesystem::path& folder, const std::filesystem::path& home,
              std::map<std::string, std::string> env);

  // Waits for the banner and reads the studio's port and token.
  bool start();

  std::uint16_t port() const { return instance_.port; }
  // The request's bytes with the token and, for a body, its JSON headers.
  std::string request(const std::string& method, const std::string& target, const std::string& body = {}) const;
  // A request sent on a connection of its own and left waiting.
  std::unique_ptr<sorvani::testing::HttpClient> send(const std::string& method, const std::string& target,
                                                     const std::string& body = {}) const;
  sorvani::testing::HttpReply call(const std::string& method, const std::string& target,
                                   const std::string& body = {}) const;

  std::string log() const;
  pid_t pid() const { return child_.pid(); }
  // Whether the studio has ended, however it ended, within `limit`.
  bool wait_end(std::chrono::milliseconds limit) { return child_.wait_end(limit); }

 private:
  std::filesystem::path home_;
  ChildProcess child_;
  Instance instance_;
};

}  // namespace sorvani::app::testing
