// Files the studio writes must read back: a float that is not finite is
// kept out of the text forms of every record a reader takes a number from.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/examples.h"
#include "records/live_set.h"
#include "records/runtime_graph.h"
#include "records/session.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(FiniteFloats, SessionWithNonFiniteNumbersStillReadsBack) {
  Session s;
  s.name = "n";
  s.sample_rate = 48000;
  s.tempo = kNaN;
  s.tail_seconds = kInf;
  s.master.gain_db = -kInf;
  Track track;
  track.strip.pan = kNaN;
  track.strip.automation.push_back({0, 1, GainLane{kInf}});
  track.strip.inserts.push_back({CompressorParams{.ratio = kNaN}, false});
  s.tracks.push_back(track);
  for (const std::string& text : {write_json_pretty(s), write_json_compact(s)}) {
    auto read = read_json_text<Session>(text);
    ASSERT_TRUE(read.ok()) << read.error().text() << "\n" << text;
    EXPECT_EQ(read.value().tempo, 0.0);
    EXPECT_EQ(read.value().tail_seconds, std::numeric_limits<double>::max());
    EXPECT_EQ(read.value().master.gain_db, std::numeric_limits<double>::lowest());
    EXPECT_EQ(std::get<GainLane>(read.value().tracks[0].strip.automation[0].change).db,
              std::numeric_limits<double>::max());
    EXPECT_EQ(std::get<CompressorParams>(read.value().tracks[0].strip.inserts[0].effect).ratio,
              0.0);
  }
  // The value form keeps showing what is held.
  EXPECT_TRUE(to_json_value(s).find("tempo")->is_null());
}

TEST(FiniteFloats, OtherStoredRecordsReadBack) {
  Analysis analysis;
  analysis.seconds = kNaN;
  analysis.bars.push_back({-std::numeric_limits<float>::infinity(), NAN});
  auto analysis_back = read_json_text<Analysis>(write_json_compact(analysis));
  ASSERT_TRUE(analysis_back.ok()) << analysis_back.error().text();
  EXPECT_EQ(analysis_back.value().bars[0].rms_db, std::numeric_limits<float>::lowest());

  // A 32-bit level beyond its range is read as infinite; it is written back
  // as the largest float and so still reads.
  auto huge = read_json_text<Analysis>(
      R"([1,1,1,1,1,["C major","8B",0],[],[[1e39,0]]])");
  ASSERT_TRUE(huge.ok());
  EXPECT_TRUE(read_json_text<Analysis>(write_json_compact(huge.value())).ok());

  Record record{"s", {{1, "m", 0, ActPlay{kInf, 0}}, {2, "m", 0, ActMix{"x", kNaN}}}};
  auto record_back = read_json_text<Record>(write_json_pretty(record));
  ASSERT_TRUE(record_back.ok()) << record_back.error().text();
  // an "at" that is not finite is written as null and reads as absent
  EXPECT_FALSE(std::get<ActMix>(record_back.value().entries[1].act).at.has_value());

  RuntimeSnapshot snapshot;
  Value value;
  value.floor = kInf;
  snapshot.nodes["n"].values.push_back(value);
  EXPECT_TRUE(read_json_text<RuntimeSnapshot>(write_json_pretty(snapshot)).ok());

  Notes notes;
  notes.seconds = kNaN;
  notes.regions.push_back({"r", kInf, kNaN, "l", false, ""});
  notes.hits.push_back({-kInf, "kick", false});
  EXPECT_TRUE(read_json_bytes<Notes>(write_json_pretty(notes)).ok());
}

}  // namespace
}  // namespace sorvani
