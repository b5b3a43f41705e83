// The status view of a live session, byte for byte from case files. A case
// gives the session (its fields as one JSON object, the record and friends
// in their stored forms), the two clock readings and, when it needs a long
// record, how many mix entries to add; the view is written pretty.

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/live_session/status_view.h"
#include "records/live_session.h"
#include "records/live_set.h"
#include "support/text_cases.h"

namespace sorvani::live_session {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// Builds a LiveSession from the sections of a case and compares its status view, as pretty JSON,
// with the expected text. Plain fields come from one JSON object through two lenient readers,
// while the record and friends go through the same typed reading as stored files. The clock
// readings are passed in, so the output does not depend on when the test runs. Absent and null
// texts are both treated as not set.
std::optional<std::string> status_case_text(const json::Value& fields, std::string_view key) {
  const json::Value* value = fields.find(key);
  if (!value || value->is_null()) return std::nullopt;
  return value->as_string();
}

// A missing number is 0, and a fraction is cut off towards zero by the cast.
std::int64_t status_case_number(const json::Value& fields, std::string_view key) {
  const json::Value* value = fields.find(key);
  return value ? static_cast<std::int64_t>(value->as_number()) : 0;
}

LiveSession status_case_session(const TextCase& c) {
  LiveSession session;
  json::ReadResult<json::Value> fields = json::parse_value(c.text("session"));
  EXPECT_TRUE(fields.ok());
  // A reference into the parsed result, so fields must outlive the reads below.
  const json::Value& f = fields.value();
  session.set = status_case_text(f, "set").value_or("");
  session.master_set = status_case_text(f, "master_set").value_or("");
  session.me = status_case_text(f, "me").value_or("");
  session.status = status_case_text(f, "status").value_or("");
  session.addr = status_case_text(f, "addr");
  session.master = status_case_text(f, "master");
  session.token = status_case_text(f, "token");
  session.offset_ms = status_case_number(f, "offset_ms");
  session.rtt_ms = status_case_number(f, "rtt_ms");
  // The case has no flag for this: giving a master is what makes the session a guest's.
  session.is_guest = session.master.has_value();
  json::ReadResult<Record> record = read_json_text<Record>(c.text("record"));
  EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error().text());
  if (record.ok()) session.record = std::move(record).value();
  if (const std::string* count = c.find("extra mix entries")) {
    for (int i = std::stoi(*count); i > 0; --i) {
      // Numbering goes on from the entries already there: after two entries the next gets seq 3
      // and time 1003.
      const std::uint64_t seq = session.record.entries.size() + 1;
      session.record.entries.push_back(
          Entry{seq, "ana", 1000 + static_cast<std::int64_t>(seq), ActMix{"", std::nullopt}});
    }
  }
  if (const std::string* peers = c.find("peers")) {
    json::ReadResult<std::vector<Peer>> read = read_json_text<std::vector<Peer>>(*peers);
    EXPECT_TRUE(read.ok());
    if (read.ok()) session.peers = std::move(read).value();
  }
  return session;
}

SORVANI_TEXT_CASES(LiveStatusViews, "tests/lunvik/live_session/cases/status_view",
                   [](const TextCase& c) {
                     // Returns before the other sections are read, so such a case needs none of
                     // them.
                     if (c.find("no session")) {
                       return Outputs{{"view", json::write_value_pretty(no_live_session_view()) + "\n"}};
                     }
                     const std::vector<std::string> clocks = c.lines("clock readings");
                     const LiveSession session = status_case_session(c);
                     // at() throws when a clock line is missing, which fails the case instead of
                     // reading past the end.
                     const json::Value view = live_status_view_at(
                         session, std::stoll(clocks.at(0)), std::stoll(clocks.at(1)));
                     return Outputs{{"view", json::write_value_pretty(view) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::live_session
