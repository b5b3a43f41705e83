// The fixed texts of the sound examples, each family a folder of case
// files: upload names, the notes file, the list order, peaks numbers, the
// hit order and the hits report, pick resolution, the request bodies and
// the proposals of a match.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/commands/hits.h"
#include "base/json/value.h"
#include "daw/examples/pick.h"
#include "daw/examples/propose.h"
#include "daw/examples/service.h"
#include "records/example_bodies.h"
#include "records/insert.h"
#include "records/replies.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::examples {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// Numbers in the expected texts are written by the JSON writer, so they look the same as in the
// replies.
std::string number_text(double value) { return json::write_value_compact(json::Value(value)); }

// The function sees the name alone and no project folder, so the result carries no number for a
// name that is already taken.
SORVANI_TEXT_CASES(ExampleUploadNames, "tests/daw/examples/cases/upload-names",
                   [](const TextCase& c) {
                     const UploadName name = upload_name(c.text("name"));
                     return Outputs{{"stored", name.base_slug + "." + name.extension + "\n"}};
                   });

// Loads a stored notes file and writes it back over itself, so the case shows what a round trip
// keeps, fills in or drops. A text that cannot be loaded stops before the write and gives only the
// first output.
SORVANI_TEXT_CASES(ExampleNotesFile, "tests/daw/examples/cases/notes-file", [](const TextCase& c) {
  sorvani::testing::TempFolder project;
  sorvani::testing::write_text(project / "examples" / "kick.notes.json", c.text("stored"));
  auto loaded = load_example_notes(project.path(), "kick");
  if (!loaded) return Outputs{{"rewritten", "(not an example)\n"}};
  EXPECT_TRUE(write_example_notes(project.path(), "kick", loaded->notes));
  return Outputs{{"rewritten", sorvani::testing::read_text(project / "examples" / "kick.notes.json")},
                 {"entry", write_json_reply(*loaded) + "\n"}};
});

// The files are made in the order the case gives and have the same content, so the listed order
// has to come from the slugs.
SORVANI_TEXT_CASES(ExampleListOrder, "tests/daw/examples/cases/list-order", [](const TextCase& c) {
  sorvani::testing::TempFolder project;
  for (const std::string& slug : c.lines("slugs")) {
    sorvani::testing::write_text(
        project / "examples" / (slug + ".notes.json"),
        R"({"name":"x","original":"x.wav","seconds":1,"sample_rate":48000,"channels":2})");
  }
  std::string listed;
  for (const ExampleEntry& entry : list_examples(project.path())) listed += entry.slug + "\n";
  return Outputs{{"listed", listed}};
});

SORVANI_TEXT_CASES(ExamplePeaksNumbers, "tests/daw/examples/cases/peaks-numbers",
                   [](const TextCase& c) {
                     PeakPairs pairs;
                     for (const std::string& line : c.lines("pairs")) {
                       float low = 0, high = 0;
                       std::sscanf(line.c_str(), "%f %f", &low, &high);
                       pairs.emplace_back(low, high);
                     }
                     // The frame count is given apart from the pairs and serves only to choose the
                     // bucket size, so a case can show a long file's size with a few pairs. 141600
                     // frames, for instance, give 128.
                     const std::uint64_t frames = std::stoull(c.text("frames"));
                     return Outputs{{"reply", json::write_value_compact(peaks_reply(
                                                  pairs, example_peaks_per(frames))) + "\n"}};
                   });

SORVANI_TEXT_CASES(ExampleHitOrder, "tests/daw/examples/cases/hits", [](const TextCase& c) {
  // The hits pass through the reader of the notes body, so a malformed hit is refused before any
  // sorting. The JSON and the report are both made from the same sorted list.
  auto body = read_notes_body(R"({"regions":[],"hits":)" + c.text("hits") + "}");
  if (!body) return Outputs{{"stored", "refused: " + body.error().message + "\n"}};
  std::vector<Hit> hits = body.value().hits;
  sort_hits(hits);
  return Outputs{{"stored", write_json_reply(hits) + "\n"}, {"report", app::hits_report(hits)}};
});

// Lays a resolved pick out in three lines. One span from 0.5 to 1.5 s labelled drums gives "spans:
// (0.5, 1.5)", "label: drums" and "range: 0.5 1.5". A pick without spans leaves "spans:" bare.
std::string pick_text(const Result<PickResult>& result) {
  if (!result) return "error: " + result.error().message + "\n";
  std::string text = "spans:";
  for (const auto& [a, b] : result->spans) text += " (" + number_text(a) + ", " + number_text(b) + ")";
  text += "\nlabel: " + result->label + "\nrange: " + number_text(result->start) + " " +
          number_text(result->end) + "\n";
  return text;
}

// Two kinds of failure are kept apart: "refused" means the body could not be read, "error" that a
// readable pick could not be resolved against the notes. The notes themselves have to parse.
SORVANI_TEXT_CASES(ExamplePicks, "tests/daw/examples/cases/picks", [](const TextCase& c) {
  auto notes = read_json_bytes<Notes>(c.text("notes"));
  EXPECT_TRUE(notes) << notes.error().message;
  auto pick = read_pick_body(c.text("pick"));
  if (!pick) return Outputs{{"resolved", "refused: " + pick.error().message + "\n"}};
  return Outputs{{"resolved", pick_text(resolve_example_pick(notes.value(), pick.value()))}};
});

// The value is written out again from the parsed record, not copied from the input, so the text
// shows what the reader understood.
template <class T>
std::string body_text(const json::ReadResult<T>& read) {
  if (!read) return "refused: " + read.error().message + "\n";
  return "read: " + json::write_json_reply(read.value()) + "\n";
}

SORVANI_TEXT_CASES(ExampleBodies, "tests/daw/examples/cases/bodies", [](const TextCase& c) {
  const std::string& record = c.text("record");
  const std::string& body = c.text("body");
  std::string read;
  // The newline belongs to the comparison, because the case text keeps its line end. Any other
  // record name falls through to the match body, so a misspelled one is read as a match.
  if (record == "NotesBody\n") read = body_text(read_notes_body(body));
  else if (record == "Span\n") read = body_text(read_span_body(body));
  else if (record == "Pick\n") read = body_text(read_pick_body(body));
  else read = body_text(read_match_body(body));
  return Outputs{{"read", read}};
});

// "crest_db peak_db width" of a profile whose bands are all equal: each
// holds 1/25 of the power from 50 Hz to 12.5 kHz.
SoundProfile flat_profile(const std::string& line) {
  SoundProfile profile;
  // -10 * log10(25) is about -13.98 dB. The bands are the same whatever the line says.
  profile.bands.assign(kBandCount, -10.0 * std::log10(25.0));
  std::istringstream in(line);
  in >> profile.crest_db >> profile.peak_db >> profile.width;
  return profile;
}

SORVANI_TEXT_CASES(ExampleProposals, "tests/daw/examples/cases/proposals", [](const TextCase& c) {
  // Both sides have equal bands, so the proposal can differ between cases only through crest, peak
  // and width. The reference comes first, then the target.
  const Proposal proposal =
      propose_inserts(flat_profile(c.text("reference")), flat_profile(c.text("target")), 48000);
  std::string inserts;
  for (const Insert& insert : proposal.inserts) {
    inserts += json::write_value_compact(to_json_value(insert)) + "\n";
  }
  std::string notes;
  for (const std::string& note : proposal.notes) notes += note + "\n";
  return Outputs{{"inserts", inserts}, {"notes", notes}};
});

}  // namespace
}  // namespace sorvani::examples
