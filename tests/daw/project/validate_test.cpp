// What the session validator refuses, with its messages, and what it lets
// through.

#include "daw/project/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "daw/project/session_file.h"
#include "project_test_support.h"

namespace sorvani::project {
namespace {

using testing::make_session;
using testing::make_track;
using testing::save_session;
using testing::TempFolder;

constexpr double kInf = std::numeric_limits<double>::infinity();

// One way to spoil a session. `change` should break a single rule of a session that is otherwise
// valid, since `message` is compared with the whole of the one error that comes back.
struct Refusal {
  const char* what;
  std::function<void(Session&)> change;
  const char* message;
};

// Every case starts from its own fresh session, so no change carries over into the next. The
// messages are matched word for word: rewording one in the validator means changing it here too.
TEST(ValidateSession, Refusals) {
  // Positions in messages are not all counted alike. Inserts, clips and automation count from 0,
  // while a track without an id counts from 1, so `tracks[1]` is "track 2". The NaN cases matter
  // because every ordered comparison with NaN is false: a check that only asked for "below 20 or
  // above 999" would let it pass. For length, 48000 * 86400 is 4147200000 frames, and the case
  // goes one frame past that.
  const Refusal cases[] = {
      {"no sample rate", [](Session& s) { s.sample_rate = 0; },
       "sample rate 0 Hz: a session runs at 8000 to 768000 Hz"},
      {"absurd sample rate", [](Session& s) { s.sample_rate = 4000000000u; },
       "sample rate 4000000000 Hz: a session runs at 8000 to 768000 Hz"},
      {"tempo too slow", [](Session& s) { s.tempo = 0; },
       "tempo 0.0: a session's tempo is 20 to 999 BPM"},
      {"tempo too fast", [](Session& s) { s.tempo = 1000.5; },
       "tempo 1000.5: a session's tempo is 20 to 999 BPM"},
      {"tempo not a number", [](Session& s) { s.tempo = std::nan(""); },
       "tempo NaN: a session's tempo is 20 to 999 BPM"},
      {"endless tail", [](Session& s) { s.tail_seconds = 1e9; },
       "tail_seconds 1000000000.0: a tail is at most 3600 seconds"},
      {"infinite tail", [](Session& s) { s.tail_seconds = -kInf; },
       "tail_seconds -inf: a tail is at most 3600 seconds"},
      {"master gain", [](Session& s) { s.master.gain_db = kInf; },
       "master: gain_db is not a finite number"},
      {"bus pan", [](Session& s) { s.buses[0].strip.pan = std::nan(""); },
       "bus music: pan is not a finite number"},
      {"track gain", [](Session& s) { s.tracks[1].strip.gain_db = -kInf; },
       "track bass: gain_db is not a finite number"},
      {"insert parameter",
       [](Session& s) {
         // The bad compressor comes second, behind a sound equaliser, so the expected "insert 1"
         // shows that the message gives the insert's own position and not just the first.
         CompressorParams params;
         params.ratio = std::nan("");
         s.tracks[0].strip.inserts = {Insert{EqParams{}, false}, Insert{params, false}};
       },
       "track kick insert 1: ratio is not a finite number"},
      {"automation gain",
       [](Session& s) { s.master.automation = {Automation{0, 10, GainLane{kInf}}}; },
       "master automation 0: db is not a finite number"},
      {"empty track id", [](Session& s) { s.tracks[1].id = ""; }, "track 2 has no id"},
      {"track id with a slash", [](Session& s) { s.tracks[0].id = "../kick"; },
       "track id \"../kick\": an id is 1 to 64 letters, digits, '-', '_' or '.', not starting "
       "with '.'"},
      {"hidden bus id", [](Session& s) { s.buses[0].id = ".music"; },
       "bus id \".music\": an id is 1 to 64 letters, digits, '-', '_' or '.', not starting "
       "with '.'"},
      {"repeated track id", [](Session& s) { s.tracks[1].id = "kick"; },
       "two tracks have the id kick"},
      {"repeated bus id", [](Session& s) { s.buses.push_back(s.buses[0]); },
       "two buses have the id music"},
      {"track longer than a day", [](Session& s) { s.tracks[0].frames = 48000ull * 86400 + 1; },
       "track kick: frames 4147200001 lies beyond 24 hours of audio"},
      {"clip far out", [](Session& s) { s.tracks[1].clips = {{0, 0, 1}, {1ull << 62, 0, 1}}; },
       "track bass clip 1: start 4611686018427387904 lies beyond 24 hours of audio"},
      {"automation far out",
       [](Session& s) { s.master.automation = {Automation{0, ~0ull, MuteLane{}}}; },
       "master automation 0: to 18446744073709551615 lies beyond 24 hours of audio"},
      {"reference far out",
       [](Session& s) { s.reference = Reference{"ref", "/r.wav", 0, ~0ull, 2, 44100}; },
       "reference: frames 18446744073709551615 lies beyond 24 hours of audio"},
      {"section bars", [](Session& s) { s.sections = {Section{"s1", "Intro", "intro", 0, 4000000000u, ""}}; },
       "section s1: a section's bars are 0 to 100000"},
  };
  for (const auto& c : cases) {
    Session session = make_session();
    c.change(session);
    Status valid = validate_session(session);
    // An accepted session has no error to read, so the test stops here, and the cases after it do
    // not run. A wrong message, below, lets the rest go on.
    ASSERT_FALSE(valid.ok()) << c.what;
    EXPECT_EQ(valid.error().message, c.message) << c.what;
  }
}

TEST(ValidateSession, AcceptsWhatTheStudioMakes) {
  // The refusal cases build on this: were the unchanged session refused, they could report its
  // fault in place of their own.
  EXPECT_TRUE(validate_session(make_session()).ok());

  Session empty = make_session("untitled");
  empty.tracks.clear();
  empty.buses.clear();
  EXPECT_TRUE(validate_session(empty).ok()) << "a fresh project has no tracks";

  // Values right on a limit, or odd but allowed, put together in one session. 768000 Hz and 20 BPM
  // are themselves within range.
  Session edges = make_session();
  edges.sample_rate = 768000;
  edges.tempo = 20;
  // A finite negative tail passes, while the refusal table has minus infinity turned down.
  edges.tail_seconds = -1;  // counts as no tail
  // Uses a capital, a digit and all three permitted marks; the dot is allowed because it does not
  // come first.
  edges.tracks[0].id = "Kick_2.wet-L";
  edges.tracks[1].bus = "nowhere";  // references are the render's to judge
  edges.master.gain_db = -200;      // a patch keeps gains within range, a PUT need not
  // Two sections may share an id, which two tracks or two buses may not. 100000 is the highest
  // value accepted.
  edges.sections = {Section{"a", "A", "intro", 8, 4, ""}, Section{"a", "A", "drop", 0, 100000, ""}};
  EXPECT_TRUE(validate_session(edges).ok());
}

// Opening a project reads and validates: a session the reader takes but the
// validator refuses is not opened.
TEST(LoadCheckedSession, ReadsThenValidates) {
  TempFolder dir;
  // The text stops right after a key, so the parser runs out of input before the validator has a
  // session to look at.
  testing::write_whole(dir.path() / "session.json", "{\"name\": ");
  auto broken = load_checked_session(dir.path());
  ASSERT_FALSE(broken.ok());
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" check. The rest of the parser's message is left open.
  EXPECT_EQ(broken.error().message.rfind("session.json: EOF while parsing", 0), 0u)
      << broken.error().message;

  Session slow = make_session();
  slow.tempo = 5;
  // Saving does not validate: a tempo of 5 is written without complaint, so the refusal below
  // comes from loading.
  ASSERT_TRUE(save_session(dir.path(), slow).ok());
  auto refused = load_checked_session(dir.path());
  ASSERT_FALSE(refused.ok());
  // The validator's own words with the file's name put in front, as for a parse error.
  EXPECT_EQ(refused.error().message, "session.json: tempo 5.0: a session's tempo is 20 to 999 BPM");

  // Saves over the refused file, so the same folder opens once its content is valid.
  ASSERT_TRUE(save_session(dir.path(), make_session("fine")).ok());
  auto fine = load_checked_session(dir.path());
  ASSERT_TRUE(fine.ok()) << fine.error().message;
  EXPECT_EQ(fine.value().name, "fine");
}

TEST(IsSafeId, Table) {
  struct Case {
    // A `std::string` rather than a C string, so that an id can hold a zero byte. The case
    // "nul\0x" gives its length of 5; without it the text would end at "nul", which is a good id.
    std::string id;
    bool safe;
  };
  // The lengths 64 and 65 sit on either side of the limit. The id with bytes above 127 shows that
  // only ASCII letters count as letters.
  const Case cases[] = {
      {"kick", true},           {"kick-2", true},          {"a.b_c", true},
      {std::string(64, 'x'), true},
      {"", false},              {".", false},              {"..", false},
      {".hidden", false},       {"a/b", false},            {"a\\b", false},
      {"C:", false},            {"sp ace", false},         {std::string("nul\0x", 5), false},
      {"k\xc3\xa4", false},     {std::string(65, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_id(c.id), c.safe) << c.id;
}

}  // namespace
}  // namespace sorvani::project
