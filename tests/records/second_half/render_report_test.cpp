/*
 * Checks that render reports, margins, measurements and the reference cache survive the trip from
 * JSON to records and back. Fixture files are read into records, written out again as pretty or
 * compact text, and compared as whole strings, so key order and number spelling count as much as
 * the values. The same records are also turned into json::Value trees, whose keys come out sorted
 * while the text writers keep a fixed order of their own. Numbers that JSON cannot hold, NaN and
 * the infinities, are followed through both routes because the results differ.
 */
#include "records/render_report.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture_text;
using testing::keys_of;
using testing::outcome;

// NaN compares unequal even to itself, so the tests look for what it turns into (null, 0.0 or an
// empty optional) and never compare a result with kNaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// For input that must read: callers get the bare report. The refusal cases call read_json_bytes
// themselves because they need the error.
RenderReport read_report(std::string_view bytes) {
  return testing::read_value(read_json_bytes<RenderReport>(bytes));
}

TEST(RenderReportForm, FixturesReadAndWriteBackByteForByte) {
  for (const char* name : {"render.json", "render-empty.json"}) {
    std::string text = fixture_text(name);
    // fixture_text opens files in binary mode, so indentation, line endings and the presence or
    // absence of a last newline must all match what the writer gives.
    EXPECT_EQ(write_json_pretty(read_report(text)), text) << name;
  }
  // The renders route lists reports in the compact form.
  RenderReport full = read_report(fixture_text("render.json"));
  RenderReport empty = read_report(fixture_text("render-empty.json"));
  // render.compact.json has to end without a newline, since its text is placed directly before the
  // closing bracket.
  EXPECT_EQ(write_json_reply(std::vector<RenderReport>{full}),
            "[" + fixture_text("render.compact.json") + "]");
  EXPECT_EQ(write_json_reply(std::vector<RenderReport>{}), "[]");
  std::string two = write_json_reply(std::vector<RenderReport>{full, empty});
  EXPECT_EQ(two.find('\n'), std::string::npos);
  EXPECT_EQ(two.rfind(R"(,{"revision":"r0001",)"), two.find(R"(,{"revision":"r0001",)"));
}

// Pins single decoded values. A byte-exact round trip alone would still pass if reader and writer
// confused two fields in the same way.
TEST(RenderReportForm, FixtureHoldsWhatItSays) {
  RenderReport report = read_report(fixture_text("render.json"));
  ASSERT_EQ(report.bounces.size(), 3u);
  EXPECT_EQ(report.bounces[0].measurements[0].value, -0.5);
  EXPECT_EQ(report.bounces[1].name, "Drums \"wet\"");
  EXPECT_TRUE(report.bounces[2].measurements.empty());
  ASSERT_EQ(report.margins.size(), 4u);
  EXPECT_EQ(report.margins[0].margin, std::optional<double>(2.0));
  EXPECT_FALSE(report.margins[2].value.has_value());
  // The sign bit tells -0.0 from 0.0, which an equality check would treat as the same number.
  EXPECT_TRUE(std::signbit(*report.margins[3].margin));
  EXPECT_EQ(report.notes[1], "tab\there");
}

TEST(RenderReportForm, ReferenceCacheReadsAndWritesBack) {
  std::string text = fixture_text("reference-measurements.json");
  auto cache = read_json_text<ReferenceCache>(text);
  ASSERT_TRUE(cache.ok()) << outcome(cache);
  // 18446744073709551615 has no exact double: a reader that went through one would round it to
  // 18446744073709551616, which no longer fits 64 bits.
  EXPECT_EQ(cache.value().bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(write_json_pretty(cache.value()), text);
}

TEST(RenderReportForm, ValuesShowSortedKeys) {
  // keys_of gives an empty list for anything but an object, so each key comparison also proves the
  // kind of the value.
  json::Value report = to_json_value(read_report(fixture_text("render.json")));
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"bounces", "created_unix", "elapsed_ms", "frames", "margins",
                                      "notes", "revision", "sample_rate", "session"}));
  const json::Value& bounce = report.find("bounces")->as_array()[0];
  EXPECT_EQ(keys_of(bounce),
            (std::vector<std::string>{"file", "id", "kind", "measurements", "name"}));
  EXPECT_EQ(keys_of(bounce.find("measurements")->as_array()[0]),
            (std::vector<std::string>{"channel", "floor", "unit", "value"}));
  const json::Value& margin = report.find("margins")->as_array()[1];
  EXPECT_EQ(keys_of(margin),
            (std::vector<std::string>{"bound", "bound_to", "channel", "construct", "file",
                                      "floor", "line", "margin", "relation", "state", "target",
                                      "value"}));
  // An optional without a number keeps its key and holds null; it is not left out of the object.
  EXPECT_TRUE(margin.find("value")->is_null());
  EXPECT_TRUE(margin.find("margin")->is_null());
}

TEST(RenderReportForm, MeasurementListValueAndCompactLine) {
  std::vector<Measurement> measurements = {{"level.peak", -0.5, 0.01, "dBFS"},
                                           {"level.sounding", kNaN, 0.001, ""}};
  EXPECT_EQ(json::write_value_compact(to_json_value(measurements)),
            R"([{"channel":"level.peak","floor":0.01,"unit":"dBFS","value":-0.5},)"
            R"({"channel":"level.sounding","floor":0.001,"unit":"","value":null}])");
  // Written straight from the record, "value" comes second; through the value tree above, sorting
  // puts it last.
  EXPECT_EQ(write_json_compact(measurements[0]),
            R"({"channel":"level.peak","value":-0.5,"floor":0.01,"unit":"dBFS"})");
}

TEST(RenderReportForm, MarginsRouteValue) {
  Margin margin;
  margin.state = "unbound";
  margin.bound = -1.0;
  margin.floor = 0.1;
  json::Value value = to_json_value(std::vector<Margin>{margin});
  ASSERT_EQ(value.as_array().size(), 1u);
  EXPECT_EQ(json::write_value_compact(value),
            R"([{"bound":-1.0,"bound_to":"","channel":"","construct":"","file":"","floor":0.1,)"
            R"("line":0,"margin":null,"relation":"","state":"unbound","target":"","value":null}])");
}

TEST(RenderReportForm, AbsentListsAndValuesTakeTheirDefaults) {
  // Without "margins" and "notes": empty lists, written again as [].
  RenderReport report = read_report(
      R"({"revision":"r0001","session":"s","created_unix":0,"elapsed_ms":0,)"
      R"("sample_rate":44100,"frames":0,"bounces":[]})");
  EXPECT_EQ(write_json_pretty(report), fixture_text("render-empty.json"));
  // As an array of seven values.
  RenderReport seven = read_report(R"(["r0001","s",0,0,44100,0,[]])");
  EXPECT_EQ(write_json_pretty(seven), fixture_text("render-empty.json"));
  // A margin without "value" and "margin": both null, and written so.
  auto margin = json::read_json_bytes<Margin>(
      R"({"file":"f","construct":"c","bound_to":"","target":"peak","channel":"",)"
      R"("relation":"<","bound":3,"floor":0.5,"state":"unbound","line":7,"extra":[1]})");
  ASSERT_TRUE(margin.ok()) << outcome(margin);
  // The bound given as the integer 3 is held as a double and comes back as 3.0.
  EXPECT_EQ(json::write_json_compact(margin.value()),
            R"({"file":"f","construct":"c","bound_to":"","target":"peak","channel":"",)"
            R"("relation":"<","bound":3.0,"value":null,"margin":null,"floor":0.5,)"
            R"("state":"unbound","line":7})");
  // An extra key of a measurement is skipped and lost on writing.
  auto measurement = json::read_json_bytes<Measurement>(
      R"({"channel":"level.rms","value":-20,"floor":0.01,"unit":"dBFS","note":{"a":[]}})");
  ASSERT_TRUE(measurement.ok()) << outcome(measurement);
  EXPECT_EQ(write_json_compact(measurement.value()),
            R"({"channel":"level.rms","value":-20.0,"floor":0.01,"unit":"dBFS"})");
}

// Refusals of render.json and of the reference measurements cache: the cases
// under cases/render-report-bytes and cases/reference-cache-text.
SORVANI_TEXT_CASES(RenderReportRefusals, "tests/records/second_half/cases/render-report-bytes",
                   [](const testing::TextCase& c) {
                     return testing::refusal_outputs(
                         c, [](std::string_view text) { return read_json_bytes<RenderReport>(text); });
                   });

SORVANI_TEXT_CASES(ReferenceCacheRefusals, "tests/records/second_half/cases/reference-cache-text",
                   [](const testing::TextCase& c) {
                     return testing::refusal_outputs(
                         c, [](std::string_view text) { return read_json_text<ReferenceCache>(text); });
                   });

// render.json must read back: required floats are stored finite, and the
// optional ones become null, which reads back as none.
TEST(RenderReportForm, NonFiniteFiguresStillReadBack) {
  RenderReport report;
  report.revision = "r0003";
  Bounce bounce;
  bounce.measurements = {{"loudness.integrated", -kInf, kNaN, "LUFS"},
                         {"level.peak", -0.5, 0.01, "dBFS"}};
  report.bounces.push_back(bounce);
  Margin margin;
  margin.bound = kNaN;
  margin.floor = kInf;
  margin.value = -kInf;
  margin.margin = kNaN;
  margin.state = "unresolved";
  report.margins.push_back(margin);

  std::string text = write_json_pretty(report);
  RenderReport back = read_report(text);
  const Measurement& loudness = back.bounces[0].measurements[0];
  // In written text a required infinity becomes the nearest finite double, so -inf gives lowest()
  // and +inf gives max(), while a required NaN becomes 0.0.
  EXPECT_EQ(loudness.value, std::numeric_limits<double>::lowest());
  EXPECT_EQ(loudness.floor, 0.0);
  EXPECT_EQ(back.bounces[0].measurements[1].value, -0.5);
  EXPECT_EQ(back.margins[0].bound, 0.0);
  EXPECT_EQ(back.margins[0].floor, std::numeric_limits<double>::max());
  // Infinity and NaN are treated alike in an optional: -inf in value is not clamped as it is in a
  // required field, but lost as null.
  EXPECT_FALSE(back.margins[0].value.has_value());
  EXPECT_FALSE(back.margins[0].margin.has_value());
  // The replacements are stable: a second write of what was read gives the same bytes.
  EXPECT_EQ(write_json_pretty(back), text);

  // The event's value is not stored: it shows null, as every value does.
  json::Value value = to_json_value(report);
  const json::Value& measured =
      value.find("bounces")->as_array()[0].find("measurements")->as_array()[0];
  EXPECT_TRUE(measured.find("value")->is_null());
  EXPECT_TRUE(value.find("margins")->as_array()[0].find("bound")->is_null());
}

}  // namespace
}  // namespace sorvani
