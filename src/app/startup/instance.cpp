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

namespace {

// An info reply is small, and a program that answers with more is no studio.
constexpr std::size_t kInfoReplyLimit = 1 << 20;

}  // namespace

bool studio_answers(std::uint16_t port, std::string_view token,
                    std::chrono::milliseconds time_limit) {
  return studio_info(port, token, time_limit).has_value();
}

std::optional<std::string> studio_info(std::uint16_t port, std::string_view token,
                                       std::chrono::milliseconds time_limit) {
  // The token comes from a file anyone with access to the home can edit: a
  // line break in it would add header lines of its author's choosing.
  if (!home::is_printable_token(token)) return std::nullopt;
  model_client::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/app/info";
  request.headers.push_back("Authorization: Bearer " + std::string(token));
  request.time_limit = time_limit;
  request.reply_ceiling = kInfoReplyLimit;
  model_client::HttpReply reply = model_client::http_exchange(request);
  if (!reply.ok() || reply.status < 200 || reply.status > 299) return std::nullopt;
  return std::move(reply.body);
}

fs::DocumentStore<Instance>& instance_store() {
  static fs::DocumentStore<Instance> store({
      .name = "studio.json",
      // A record is a few dozen bytes; anything large is not one.
      .read_limit = 64 * 1024,
      .read = [](std::string_view text) -> Result<Instance> {
        auto record = read_instance(text);
        if (!record) return Error(record.error().text());
        return std::move(record).value();
      },
      .write = serialize_instance,
      // It holds the pairing token.
      .write_options = fs::WriteOptions{0600},
  });
  return store;
}

std::optional<Instance> find_running_studio(const std::filesystem::path& home) {
  // Something other than a file under its name (a FIFO) must not hold up
  // the start: the store reads regular files only.
  auto record = instance_store().load(home::instance_record_path(home));
  if (!record) return std::nullopt;
  if (!studio_answers(record.value().port, record.value().token)) return std::nullopt;
  return std::move(record).value();
}

Status write_instance_record(const std::filesystem::path& home, std::uint16_t port,
                             std::string_view token) {
  Instance instance{port, std::string(token), static_cast<std::uint32_t>(::getpid())};
  if (auto failed = instance_store().save(home::instance_record_path(home), instance)) {
    return fs::save_failure({}, home::instance_record_path(home), Error(failed->message),
                            fs::FileUse::write);
  }
  return ok_status();
}

std::string home_held_text(std::uint32_t pid, const std::filesystem::path& home,
                           HolderRecord record) {
  const std::string holder =
      pid == 0 ? std::string("another studio") : "another studio (process " + std::to_string(pid) + ")";
  const std::string start = "the home " + fs::display(home) + " is held by " + holder;
  if (record != HolderRecord::read) {
    // It may well answer; this start cannot tell where without the record.
    const std::string what = record == HolderRecord::missing ? "is missing" : "does not read";
    return start + ", but its instance record .sorvani/studio.json " + what +
           ", so this start cannot reach it; use that studio from its own window, or end it, then start again";
  }
  const std::string resume = pid == 0 ? std::string() : " (kill -CONT " + std::to_string(pid) + ")";
  return start + ", which does not answer; end that studio, or let it go on if it was stopped" + resume +
         ", then start again";
}

HolderRecord holder_record(const std::filesystem::path& home) {
  const std::filesystem::path file = home::instance_record_path(home);
  std::error_code ignored;
  if (std::filesystem::symlink_status(file, ignored).type() == std::filesystem::file_type::not_found) {
    return HolderRecord::missing;
  }
  return instance_store().load(file) ? HolderRecord::read : HolderRecord::unread;
}

}  // namespace sorvani::app
