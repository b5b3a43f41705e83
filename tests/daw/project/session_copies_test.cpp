// Copies of a session for one target strip, as an audition makes them.

#include "daw/project/session_copies.h"

#include <gtest/gtest.h>

#include <vector>

#include "project_test_support.h"

namespace sorvani::project {
namespace {

using testing::make_session;
using testing::make_track;

Insert width(double amount, bool bypass = false) {
  return Insert{WidthParams{amount, 0.0}, bypass};
}

// The width amounts of a chain, negated for bypassed inserts.
std::vector<double> chain(const Strip& strip) {
  std::vector<double> out;
  for (const auto& insert : strip.inserts) {
    const double amount = std::get<WidthParams>(insert.effect).width;
    out.push_back(insert.bypass ? -amount : amount);
  }
  return out;
}

// kick (twice), bass; buses "music" and "" ; the master holds width 0.5.
Session target_session() {
  Session session = make_session();
  Track second_kick = make_track("kick");
  second_kick.name = "kick two";
  session.tracks.push_back(second_kick);
  Bus unnamed;
  unnamed.name = "Unnamed";
  session.buses.push_back(unnamed);
  session.master.inserts = {width(0.5)};
  session.tracks[0].strip.inserts = {width(0.25)};
  return session;
}

TEST(SessionForTarget, AddsToTheNamedStripOnly) {
  const Session session = target_session();
  const std::vector<Insert> added = {width(2.0), width(3.0, true)};
  struct Case {
    const char* target;
    std::vector<double> kick, kick_two, bass, music, unnamed, master;
  };
  const Case cases[] = {
      {"track:kick", {0.25, 2, -3}, {}, {}, {}, {}, {0.5}},  // the first of two only
      {"track:bass", {0.25}, {}, {2, -3}, {}, {}, {0.5}},
      {"bus:music", {0.25}, {}, {}, {2, -3}, {}, {0.5}},
      {"bus:", {0.25}, {}, {}, {}, {2, -3}, {0.5}},
      {"master", {0.25}, {}, {}, {}, {}, {0.5, 2, -3}},
      {"", {0.25}, {}, {}, {}, {}, {0.5, 2, -3}},
      {"Master", {0.25}, {}, {}, {}, {}, {0.5, 2, -3}},
      {"track", {0.25}, {}, {}, {}, {}, {0.5, 2, -3}},
      // A strip the session lacks: no fall-back to the master.
      {"track:snare", {0.25}, {}, {}, {}, {}, {0.5}},
      {"bus:drums", {0.25}, {}, {}, {}, {}, {0.5}},
      {"track:KICK", {0.25}, {}, {}, {}, {}, {0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Session copy = session_for_target(session, c.target, added);
    EXPECT_EQ(chain(copy.tracks[0].strip), c.kick);
    EXPECT_EQ(chain(copy.tracks[2].strip), c.kick_two);
    EXPECT_EQ(chain(copy.tracks[1].strip), c.bass);
    EXPECT_EQ(chain(copy.buses[0].strip), c.music);
    EXPECT_EQ(chain(copy.buses[1].strip), c.unnamed);
    EXPECT_EQ(chain(copy.master), c.master);
  }
}

TEST(SessionForTarget, TheSessionItCameFromStaysAsItWas) {
  const Session session = target_session();
  const std::string before = write_json_compact(session);
  const Insert added[] = {width(2.0)};
  Session copy = session_for_target(session, "track:kick", added);
  copy.tracks[0].strip.gain_db = -6.0;
  copy.master.inserts.clear();
  EXPECT_EQ(write_json_compact(session), before);

  // No inserts: a copy equal to the session, strip settings included.
  EXPECT_EQ(write_json_compact(session_for_target(session, "master", {})), before);
  EXPECT_EQ(write_json_compact(clone_session(session)), before);
}

}  // namespace
}  // namespace sorvani::project
