/*
 * Starts the built studio as a child process and talks to it over HTTP. start() has to succeed
 * before requests are made: it waits for the banner in the log, then fills the instance record
 * from which port() and the token in request() come. send() and call() both build their bytes
 * through request(); send() hands back the open connection, while call() waits for the reply.
 */
#include "studio_child.h"

#include <utility>

#include "support/files.h"

namespace sorvani::app::testing {
namespace {

std::map<std::string, std::string> with_home(std::map<std::string, std::string> env,
                                             const std::filesystem::path& home) {
  // Assigned last, so the test's home replaces a SORVANI_HOME already in the environment passed
  // in.
  env["SORVANI_HOME"] = home.string();
  return env;
}

}  // namespace

// Port 0 lets the system pick a free port, so several studios can run side by side; the real
// number is known only after start().
StudioChild::StudioChild(const std::filesystem::path& folder, const std::filesystem::path& home,
                         std::map<std::string, std::string> env)
    : home_(home),
      child_(daemon_program(), {"studio", "--no-browser", "--port", "0"}, folder, with_home(std::move(env), home)) {}

bool StudioChild::start() {
  // Waits for the banner's closing words, so the record is read only after the studio has printed
  // it to the end.
  const bool served = wait_until([this] { return log().find("to stop it.\n\n") != std::string::npos; });
  if (!served) return false;
  auto record = read_instance(sorvani::testing::read_text(home_ / ".sorvani/studio.json"));
  if (!record) return false;
  instance_ = record.value();
  return true;
}

std::string StudioChild::request(const std::string& method, const std::string& target, const std::string& body) const {
  std::string headers = "Authorization: Bearer " + instance_.token + "\r\n";
  // Without a body the content type is left out, and the token is still sent.
  if (body.empty()) return sorvani::testing::http_request(method, target, headers);
  headers += "Content-Type: application/json\r\n";
  return sorvani::testing::http_request(method, target, headers, body);
}

std::unique_ptr<sorvani::testing::HttpClient> StudioChild::send(const std::string& method, const std::string& target,
                                                                const std::string& body) const {
  auto client = std::make_unique<sorvani::testing::HttpClient>(port());
  client->send(request(method, target, body));
  return client;
}

sorvani::testing::HttpReply StudioChild::call(const std::string& method, const std::string& target,
                                              const std::string& body) const {
  return sorvani::testing::http_exchange(port(), request(method, target, body));
}

std::string StudioChild::log() const { return sorvani::testing::read_text(home_ / ".sorvani/studio.log"); }

}  // namespace sorvani::app::testing
