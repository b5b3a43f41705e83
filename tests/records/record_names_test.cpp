// Every reader of these records against the table of record names: a value
// of the wrong kind names the record, and an array that ends before a
// required value names it with its number of elements.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "records/analysis_json.h"
#include "records/examples.h"
#include "records/live_set.h"
#include "records/midi_settings.h"
#include "records/runtime_graph.h"
#include "records/session.h"
#include "record_names.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using Reader = std::function<std::string(std::string_view)>;

// The message of a reader from text, without its position.
template <class T>
Reader text_reader() {
  return [](std::string_view text) {
    auto read = json::read_json_text<T>(text);
    return read.ok() ? std::string("accepted") : read.error().message;
  };
}

// An act's variant reached through the act reader, as a record file has it.
Reader act_variant(std::string kind) {
  return [kind](std::string_view text) {
    std::string act(text);
    if (act == "[]") act = "[\"" + kind + "\"]";
    else act = R"({"kind":")" + kind + R"(","x":)" + act + "}";
    auto read = json::read_json_text<Act>(act);
    return read.ok() ? std::string("accepted") : read.error().message;
  };
}

struct Row {
  std::string name;
  Reader read;
  // For a record without an array text: what `[]` gives instead.
  std::string empty_array = "";
};

TEST(RecordNames, EveryReaderReportsItsRecordAsTheTableSays) {
  const std::string sequence = "invalid type: sequence, expected ";
  const std::vector<Row> rows = {
      {"struct Session", text_reader<Session>()},
      {"struct Track", text_reader<Track>(), sequence + "struct Track"},
      {"struct Bus", text_reader<Bus>(), sequence + "struct Bus"},
      {"struct Strip", text_reader<Strip>(), "accepted"},
      {"struct Clip", text_reader<Clip>()},
      {"struct Automation", text_reader<Automation>(), sequence + "struct Automation"},
      {"struct Reference", text_reader<Reference>()},
      {"struct Section", text_reader<Section>()},
      {"struct Insert", text_reader<Insert>(), sequence + "struct Insert"},
      {"internally tagged enum Effect", text_reader<Effect>(), "missing field `type`"},
      {"struct EqParams", text_reader<EqParams>(), "accepted"},
      {"struct CompressorParams", text_reader<CompressorParams>(), "accepted"},
      {"struct SaturateParams", text_reader<SaturateParams>(), "accepted"},
      {"struct DelayParams", text_reader<DelayParams>(), "accepted"},
      {"struct ReverbParams", text_reader<ReverbParams>(), "accepted"},
      {"struct WidthParams", text_reader<WidthParams>(), "accepted"},
      {"struct LimiterParams", text_reader<LimiterParams>(), "accepted"},
      {"struct ClipParams", text_reader<ClipParams>(), "accepted"},
      {"struct SetFile", text_reader<SetFile>()},
      {"struct SetTrack", text_reader<SetTrack>()},
      {"struct Record", text_reader<Record>()},
      {"struct Entry", text_reader<Entry>()},
      {"struct SharedTrack", text_reader<SharedTrack>()},
      {"internally tagged enum Act", text_reader<Act>(), "missing field `kind`"},
      {"struct variant Act::Tracks", act_variant("tracks")},
      {"struct variant Act::Mix", act_variant("mix")},
      {"struct variant Act::File", act_variant("file")},
      {"struct variant Act::Play", act_variant("play")},
      {"struct variant Act::Stop", act_variant("stop")},
      {"struct RuntimeSnapshot", text_reader<RuntimeSnapshot>()},
      {"struct Node", text_reader<Node>()},
      {"struct Value", text_reader<Value>()},
      {"struct MidiMap", text_reader<MidiMap>(), "accepted"},
      {"struct Settings", text_reader<Settings>(), "accepted"},
      {"struct Analysis", text_reader<Analysis>()},
      {"struct Key", text_reader<Key>()},
      {"struct Marker", text_reader<Marker>()},
      {"struct BarLevel", text_reader<BarLevel>()},
      {"struct Notes", text_reader<Notes>()},
      {"struct Hit", text_reader<Hit>()},
      {"struct Region", text_reader<Region>()},
  };
  std::set<std::string> walked;
  for (const Row& row : rows) {
    const RecordName* entry = find_record_name(row.name);
    ASSERT_NE(entry, nullptr) << row.name;
    walked.insert(row.name);
    // The variants of an act are reached through the act: its members hold
    // the wrong kind inside an object rather than being `true` themselves.
    if (row.name.starts_with("struct variant")) {
      EXPECT_EQ(row.read("[]"), "invalid length 0, expected " + std::string(entry->array));
      continue;
    }
    EXPECT_EQ(row.read("true"), "invalid type: boolean `true`, expected " + row.name);
    if (entry->array.empty()) {
      EXPECT_EQ(row.read("[]"), row.empty_array) << row.name;
    } else {
      EXPECT_EQ(row.read("[]"), "invalid length 0, expected " + std::string(entry->array));
    }
  }
  for (const RecordName& entry : record_names()) {
    EXPECT_TRUE(walked.count(std::string(entry.name))) << entry.name << " has no reader walked";
  }
}

}  // namespace
}  // namespace sorvani
