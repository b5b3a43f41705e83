#pragma once
// What the guest's record watcher makes of one exchange with its master's
// record route: the request it sends for the entries after the ones it
// holds, and the batch it takes from the reply (whole or not at all).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "lunvik/live/record.h"
#include "records/live_set.h"

namespace sorvani::live_play {

// How long the master may hold a record request, and the guest's limit on
// the whole exchange (longer, so a held request is never cut short).
inline constexpr int kRecordWaitSeconds = 20;
inline constexpr int kRecordRequestLimitSeconds = 35;

// "/peer/record?since={since}&wait=20" (20: `wait_seconds`).
std::string record_request_path(std::uint64_t since, int wait_seconds = kRecordWaitSeconds);

// The reply's "entries" when the body is an object whose "entries" is an
// array of which every element reads as an entry (taken whole or not at
// all); none in every other case. An empty array is the master's answer to
// a long poll that saw nothing new, so it is a batch of its own.
std::optional<std::vector<Entry>> record_batch(const json::Value& body);

// The master's record length a reply tells ("length"); none otherwise.
std::optional<std::uint64_t> record_length(const json::Value& body);

// Whether a record reply comes from another record than the copy that
// holds `held` entries, `last` the newest of them: a master that hosted
// the set again starts a new record. The reply is another record when it
// is shorter than the copy, or when the entry before the ones asked for
// ("before") is not `last`. A reply without "before" is judged by its
// length alone.
bool reply_of_another_record(const json::Value& body, std::uint64_t held,
                             const std::optional<live::EntryMark>& last);

// The set's sample rate a record reply tells ("sample_rate", 1 Hz up to the
// highest rate a set may state); none otherwise.
std::optional<std::uint32_t> record_sample_rate(const json::Value& body);

// The local time of day of a Unix millisecond, as the producer reads it in
// a status: "14:02".
std::string time_of_day_text(std::int64_t unix_ms);

// An HTTP status as the producer reads it: "410 Gone"; a code without a
// standard phrase: "599 <unknown status code>".
std::string status_display(int status);

}  // namespace sorvani::live_play
