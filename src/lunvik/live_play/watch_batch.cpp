#include "lunvik/live_play/watch_batch.h"

#include <boost/beast/http/status.hpp>

#include "base/json/record.h"

namespace sorvani::live_play {

std::string record_request_path(std::uint64_t since) {
  return "/peer/record?since=" + std::to_string(since) + "&wait=" + std::to_string(kRecordWaitSeconds);
}

std::vector<Entry> record_batch(const json::Value& body) {
  if (body.kind() != json::Value::Kind::Object) return {};
  const json::Value* entries = body.find("entries");
  if (!entries || entries->kind() != json::Value::Kind::Array) return {};
  std::vector<Entry> batch;
  batch.reserve(entries->as_array().size());
  for (const json::Value& item : entries->as_array()) {
    json::ReadResult<Entry> entry = json::read_json_value<Entry>(item);
    if (!entry.ok()) return {};
    batch.push_back(std::move(entry).value());
  }
  return batch;
}

std::string status_display(int status) {
  namespace bhttp = boost::beast::http;
  const bhttp::status code = bhttp::int_to_status(static_cast<unsigned>(status));
  std::string phrase =
      code == bhttp::status::unknown ? std::string() : std::string(bhttp::obsolete_reason(code));
  if (phrase.empty() || phrase.starts_with("<")) phrase = "<unknown status code>";
  return std::to_string(status) + " " + phrase;
}

}  // namespace sorvani::live_play
