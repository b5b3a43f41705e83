#include "app/startup/instance.h"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>

#include "base/fs/fs.h"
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

// The reply body, kept up to a ceiling: an info reply is small, and a
// program that answers with more is no studio.
constexpr std::size_t kInfoReplyLimit = 1 << 20;

size_t keep_body(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * count > kInfoReplyLimit) return 0;
  body->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool studio_answers(std::uint16_t port, std::string_view token,
                    std::chrono::milliseconds time_limit) {
  return studio_info(port, token, time_limit).has_value();
}

std::optional<std::string> studio_info(std::uint16_t port, std::string_view token,
                                       std::chrono::milliseconds time_limit) {
  // The token comes from a file anyone with access to the home can edit: a
  // line break in it would add header lines of its author's choosing.
  if (!studio::is_printable_token(token)) return std::nullopt;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/app/info";
  const std::string authorization = "Authorization: Bearer " + std::string(token);
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(
      curl_slist_append(nullptr, authorization.c_str()));
  if (!headers) return std::nullopt;
  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // loopback only, never through a proxy
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::nullopt;
  return body;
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
  auto record = instance_store().load(studio::instance_record_path(home));
  if (!record) return std::nullopt;
  if (!studio_answers(record.value().port, record.value().token)) return std::nullopt;
  return std::move(record).value();
}

Status write_instance_record(const std::filesystem::path& home, std::uint16_t port,
                             std::string_view token) {
  Instance instance{port, std::string(token), static_cast<std::uint32_t>(::getpid())};
  if (auto failed = instance_store().save(studio::instance_record_path(home), instance)) {
    return Error(failed->message);
  }
  return ok_status();
}

}  // namespace sorvani::app
