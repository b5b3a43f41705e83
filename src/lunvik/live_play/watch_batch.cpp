/*
 * Builds the guest's record request and reads the reply through separate readers, each taking one
 * part of the same JSON body and giving none when that part is missing or of the wrong kind. They
 * share no state, so a reply with a bad sample rate can still yield its batch. The last two
 * functions turn a time and an HTTP status into text for the producer.
 */
#include "lunvik/live_play/watch_batch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include <boost/beast/http/status.hpp>

#include "base/json/record.h"
#include "lunvik/live/set_folder.h"

namespace sorvani::live_play {

std::string record_request_path(std::uint64_t since, int wait_seconds) {
  return "/peer/record?since=" + std::to_string(since) + "&wait=" + std::to_string(wait_seconds);
}

std::optional<std::vector<Entry>> record_batch(const json::Value& body) {
  if (body.kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* entries = body.find("entries");
  if (!entries || entries->kind() != json::Value::Kind::Array) return std::nullopt;
  std::vector<Entry> batch;
  batch.reserve(entries->as_array().size());
  for (const json::Value& item : entries->as_array()) {
    json::ReadResult<Entry> entry = json::read_json_value<Entry>(item);
    // One unreadable entry drops the batch, so the copy never takes entries with a gap between
    // them.
    if (!entry.ok()) return std::nullopt;
    batch.push_back(std::move(entry).value());
  }
  return batch;
}

std::optional<std::uint64_t> record_length(const json::Value& body) {
  if (body.kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* length = body.find("length");
  if (!length || length->kind() != json::Value::Kind::Unsigned) return std::nullopt;
  return length->as_unsigned();
}

bool reply_of_another_record(const json::Value& body, std::uint64_t held,
                             const std::optional<live::EntryMark>& last) {
  // With 12 entries held, a length of 9 settles it; 12 or more, or no length at all, leaves the
  // decision to the mark.
  if (std::optional<std::uint64_t> length = record_length(body); length && *length < held) return true;
  // An empty copy has no newest entry to compare, so only the length could have told.
  if (!last || body.kind() != json::Value::Kind::Object) return false;
  const json::Value* before = body.find("before");
  if (!before) return false;
  std::optional<live::EntryMark> mark = live::entry_mark_from_value(*before);
  // A "before" that is present but does not read as a mark counts as another record, unlike a
  // missing one.
  return !mark || *mark != *last;
}

std::optional<std::uint32_t> record_sample_rate(const json::Value& body) {
  if (body.kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* rate = body.find("sample_rate");
  if (!rate || rate->kind() != json::Value::Kind::Unsigned) return std::nullopt;
  // Checked on the wide value, before the cast to 32 bits could wrap a huge rate into a plausible
  // one.
  if (rate->as_unsigned() == 0 || rate->as_unsigned() > live::kHighestSetSampleRate) return std::nullopt;
  return static_cast<std::uint32_t>(rate->as_unsigned());
}

namespace {

// The codes with a registered reason phrase; Beast also names codes that
// only some servers use (499, 599), which are shown as unknown here.
bool registered_status(int status) {
  static constexpr std::array<int, 62> kRegistered = {
      100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301,
      302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409,
      410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422, 423, 424, 426, 428, 429,
      431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511, 425};
  return std::find(kRegistered.begin(), kRegistered.end(), status) != kRegistered.end();
}

}  // namespace

std::string time_of_day_text(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return "an unknown time";
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

std::string status_display(int status) {
  namespace bhttp = boost::beast::http;
  std::string phrase;
  if (registered_status(status)) {
    // The cast is reached only for listed codes, so a negative or odd status never gets to Beast.
    phrase = std::string(bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status))));
  }
  // Beast's own placeholder for a code it has no phrase for starts with "<"; it is replaced so
  // that both kinds of unknown code read alike.
  if (phrase.empty() || phrase.starts_with("<")) phrase = "<unknown status code>";
  return std::to_string(status) + " " + phrase;
}

}  // namespace sorvani::live_play
