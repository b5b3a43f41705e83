#include "app/startup/instance.h"

#include <unistd.h>

#include <memory>

#include "base/fs/fs.h"
#include "base/model_client/http_client.h"
#include "studio/home/home.h"
#include "studio/home/token.h"

namespace sorvani::app {

std::string serialize_instance(const Instance& instance) {
  return json::write_json_compact(instance);
}

json::ReadResult<Instance> read_instance(std::string_view text) {
  return json::read_json_text<Instance>(text);
}

bool studio_answers(std::uint16_t port, std::string_view token,
                    std::chrono::milliseconds time_limit) {
  // The token comes from a file anyone with access to the home can edit: a
  // line break in it would add header lines of its author's choosing.
  if (!studio::is_printable_token(token)) return false;
  model_client::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/app/info";
  request.headers.push_back("Authorization: Bearer " + std::string(token));
  request.time_limit = time_limit;
  request.on_body = [](std::string_view) { return true; };  // never looked at
  const model_client::HttpReply reply = model_client::http_exchange(request);
  return reply.ok() && reply.status >= 200 && reply.status <= 299;
}

std::optional<Instance> find_running_studio(const std::filesystem::path& home) {
  // A record is a few dozen bytes; anything large is not one. Something
  // other than a file under its name (a FIFO) must not hold up the start.
  auto text = fs::read_regular_text_file(studio::instance_record_path(home), 64 * 1024);
  if (!text) return std::nullopt;
  auto record = read_instance(*text);
  if (!record) return std::nullopt;
  if (!studio_answers(record.value().port, record.value().token)) return std::nullopt;
  return std::move(record).value();
}

Status write_instance_record(const std::filesystem::path& home, std::uint16_t port,
                             std::string_view token) {
  Instance instance{port, std::string(token), static_cast<std::uint32_t>(::getpid())};
  return fs::write_file_atomic(studio::instance_record_path(home), serialize_instance(instance),
                               fs::WriteOptions{0600});
}

}  // namespace sorvani::app
