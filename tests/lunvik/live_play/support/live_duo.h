#pragma once
// Studios playing a live set together in one test process, over real
// sockets on 127.0.0.1:
//
//   make_dusk_set(studio)   the set "dusk" opened in a studio: two analysed
//                           tracks of 120 BPM, amen.wav and think.wav (real
//                           WAV files), deck a playing amen.wav from bar 1
//   LiveDuo                 a master hosting "dusk" on 127.0.0.1 and a
//                           guest that joined it with the friend ana's
//                           invite and holds the master's record

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/live_set.h"
#include "support/studio/test_studio.h"

namespace sorvani::testing {

struct DuskSet {
  std::filesystem::path folder;
  std::map<std::string, std::string> hashes;  // track id -> SHA-256 of its file
};
DuskSet make_dusk_set(TestStudio& studio);

// The studio's live record now; empty without a live session.
std::vector<Entry> live_entries(TestStudio& studio);
// The number of entries of the studio's live record; 0 without a session.
std::size_t live_length(TestStudio& studio);
// The studio's live status line.
std::string live_status(TestStudio& studio);
// The guest's clock estimate (offset_ms, rtt_ms).
std::pair<std::int64_t, std::int64_t> live_clock(TestStudio& studio);

// A browser request with the pairing token; `body` as JSON.
HttpReply live_call(TestStudio& studio, std::string_view method, std::string_view path,
                    std::optional<std::string_view> body = std::nullopt);

// Polls until `done` holds, for at most `seconds`.
bool wait_until(const std::function<bool()>& done, int seconds = 20);

struct LiveDuo {
  TestStudio master;
  TestStudio guest;
  DuskSet set;
  std::string invite;  // "lunvik://127.0.0.1:<port>/dusk/<code>"

  // Hosts, invites ana and joins; the guest holds the master's record
  // once this returns (a test failure otherwise).
  LiveDuo();
  // Ends both sides first: a record request held open at the master would
  // otherwise keep the master's server from stopping for its whole wait.
  ~LiveDuo();

  // Whether a record request of the guest is held open at the master.
  bool guest_waits_at_master();
};

}  // namespace sorvani::testing
