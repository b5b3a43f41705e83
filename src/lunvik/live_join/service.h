#pragma once
// A guest's use cases, each sequence once: following a master's set into a
// copy of its own (the join's files and session), bringing the copy up to
// date with the master's entries (guest_sync), and following again after a
// restart. The routes build the GuestPlace from the studio state and call
// them; the tests do the same.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "lunvik/live/live_fwd.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/live_session/live_session_fwd.h"
#include "lunvik/peer/peer_fwd.h"
#include "records/live_session.h"
#include "records/live_set.h"

namespace sorvani::live_join {

using Path = std::filesystem::path;

// A guest's player name when it gave none and its invite named nobody, and
// in place of a name its guest.json keeps that is no player name (an older
// studio let such names in).
inline constexpr std::string_view kDefaultGuestName = "guest";

// Where a guest's changes are made, and how it tells of them.
struct GuestPlace {
  std::shared_ptr<live_session::LiveState> live;
  std::shared_ptr<live::SetStore> sets;
  std::shared_ptr<peer::PeerState> peers;  // the master's tracks come through it
  Path home;
  // Sets the session's status line (and tells the browsers), on its own.
  std::function<void(std::string status)> notice;
  // The record changed to this length: published to the browsers and to
  // whoever waits on the live change watch.
  std::function<void(std::uint64_t length)> changed;
};

// Merges `entries` from the master into the guest's record, fetches the
// tracks the copy lacks, writes the shared programs, set.json (at
// `master_sample_rate`, else the rate the copy has) and set.mix through the
// set store, stores and saves the record, opens the copy and tells the
// change. A failure is a text for the producer; it leaves the session's
// record as it was, so the same entries come again.
boost::asio::awaitable<Status> guest_sync(GuestPlace place, std::string master, std::string token,
                                          std::vector<Entry> entries,
                                          std::optional<std::uint32_t> master_sample_rate = {});

// After the master admitted a join: the copy <home>/sets/<folder_name>
// with its live/, tracks/ and bounces/ folders and `guest` as its
// guest.json (0600: it holds the token), set.json at `rate` through the set
// store, then `session` stored, the copy opened and remembered as the last
// set. A session that appeared meanwhile stays: the join is refused
// (conflict) and the link written for it goes, so no restart follows it.
boost::asio::awaitable<Status> begin_following(GuestPlace place, std::string folder_name, GuestFile guest,
                                               live_session::LiveSession session,
                                               std::optional<std::uint32_t> rate);

// At start-up, for the set <home>/sets/.last names: its set.mix brought
// level with its record.json when a crash left it behind, then, when its
// live folder holds a guest.json that reads, the guest's session rebuilt
// and stored (unless a session was made since the studio started). True
// when a guest's session was stored; nothing is told.
boost::asio::awaitable<bool> resume_from_disk(GuestPlace place);

}  // namespace sorvani::live_join
