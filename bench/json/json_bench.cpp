// Reading and writing a large session-like document: our record readers
// and writers, and our value tree. yardstick_bench.cpp times a general tree
// parser and dumper on the same text, in a file of its own so that each
// compiles within the budget.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "document.h"

namespace bench {

// Times typed reading, pretty and compact writing, and untyped parsing on one synthetic session.
// The plain structs hold the session, and the Record and Tagged specializations tell the JSON
// library which key goes with which member. A single Doc is built on first use and kept; the
// writers work from it directly, while the readers work from its pretty text, also made once. That
// text is shared with the other benchmark source through document_text(), so both measure
// identical input.
struct Eq {
  double low_hz = 100, low_db = 0, mid_hz = 1000, mid_db = 0, mid_q = 0.7, high_hz = 8000;
};
struct Comp {
  double threshold_db = -18, ratio = 4, attack_ms = 10, release_ms = 120;
  std::vector<std::string> sidechain;
};
// A type of its own rather than an alias, so Tagged can be specialized for it by name. The
// inherited constructors let make_strip pass a plain Eq or Comp where an Effect is expected.
struct Effect : std::variant<Eq, Comp> {
  using variant::variant;
};
struct Insert {
  Effect effect;
  bool bypass = false;
};
struct Lane {
  std::uint64_t from = 0, to = 0;
  std::string target;
  std::vector<double> points;
};
struct Strip {
  double gain_db = 0, pan = 0;
  bool mute = false, solo = false;
  std::vector<Insert> inserts;
  std::vector<Lane> automation;
};
struct Track {
  std::string id, name, file, colour;
  std::uint64_t offset = 0, frames = 0;
  std::uint16_t channels = 2;
  Strip strip;
};
struct Doc {
  std::string name;
  std::uint32_t sample_rate = 48000;
  double tempo = 120;
  std::vector<Track> tracks;
  Strip master;
};

}  // namespace bench

namespace sorvani::json {
using namespace bench;
// A specialization must be declared in the primary template's namespace or one enclosing it, so
// these stand apart from the structs they describe.
template <> struct Record<Eq> {
  static constexpr std::string_view name = "Eq";
  static constexpr auto fields = std::tuple{
      field("low_hz", &Eq::low_hz, defaulted), field("low_db", &Eq::low_db, defaulted),
      field("mid_hz", &Eq::mid_hz, defaulted), field("mid_db", &Eq::mid_db, defaulted),
      field("mid_q", &Eq::mid_q, defaulted), field("high_hz", &Eq::high_hz, defaulted)};
};
template <> struct Record<Comp> {
  static constexpr std::string_view name = "Comp";
  static constexpr auto fields = std::tuple{
      field("threshold_db", &Comp::threshold_db, defaulted), field("ratio", &Comp::ratio, defaulted),
      field("attack_ms", &Comp::attack_ms, defaulted),
      field("release_ms", &Comp::release_ms, defaulted),
      field("sidechain", &Comp::sidechain, defaulted | skip_empty)};
};
// The names carry no types, so position is the only link to the variant's alternatives: "eq" is
// index 0, Eq, and "compressor" is index 1, Comp. Reordering one list means reordering the other.
template <> struct Tagged<bench::Effect> {
  static constexpr std::string_view name = "Effect", tag = "type";
  static constexpr std::array<std::string_view, 2> variants = {"eq", "compressor"};
};
// The effect is flattened and has no key of its own: its tag and fields share one object with
// bypass. A new effect field must therefore not be called "bypass" or "type".
template <> struct Record<bench::Insert> {
  static constexpr std::string_view name = "Insert";
  static constexpr auto fields = std::tuple{flatten(&bench::Insert::effect),
                                            field("bypass", &bench::Insert::bypass, defaulted)};
};
template <> struct Record<Lane> {
  static constexpr std::string_view name = "Lane";
  static constexpr auto fields = std::tuple{field("from", &Lane::from), field("to", &Lane::to),
                                            field("target", &Lane::target),
                                            field("points", &Lane::points)};
};
template <> struct Record<bench::Strip> {
  static constexpr std::string_view name = "Strip";
  static constexpr auto fields = std::tuple{
      field("gain_db", &bench::Strip::gain_db, defaulted), field("pan", &bench::Strip::pan, defaulted),
      field("mute", &bench::Strip::mute, defaulted), field("solo", &bench::Strip::solo, defaulted),
      field("inserts", &bench::Strip::inserts, defaulted),
      field("automation", &bench::Strip::automation, defaulted | skip_empty)};
};
// The strip is flattened here too, so its keys sit beside the track's own, and a name added to
// either struct must be unused in the other. Doc's master, by contrast, is a strip under its own
// key.
template <> struct Record<bench::Track> {
  static constexpr std::string_view name = "Track";
  static constexpr auto fields = std::tuple{
      field("id", &bench::Track::id), field("name", &bench::Track::name),
      field("file", &bench::Track::file), field("colour", &bench::Track::colour),
      field("offset", &bench::Track::offset), field("frames", &bench::Track::frames),
      field("channels", &bench::Track::channels), flatten(&bench::Track::strip)};
};
template <> struct Record<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields = std::tuple{
      field("name", &Doc::name), field("sample_rate", &Doc::sample_rate),
      field("tempo", &Doc::tempo), field("tracks", &Doc::tracks), field("master", &Doc::master)};
};
}  // namespace sorvani::json

namespace {

using namespace sorvani::json;
using bench::document_text;

// The seed alone decides every varying value, so the same seed gives an equal strip and the
// document has the same content on each run.
bench::Strip make_strip(int seed, bool lanes) {
  bench::Strip strip;
  strip.gain_db = -0.25 * seed;
  // Dividing by 7.0 keeps the fraction. Seeds 0 to 6 give pans from -0.5 to about 0.357, then the
  // cycle repeats.
  strip.pan = (seed % 7) / 7.0 - 0.5;
  strip.inserts.push_back(bench::Insert{bench::Eq{}, false});
  strip.inserts.push_back(bench::Insert{bench::Comp{-20.5, 3, 5, 80, {"kick"}}, seed % 2 == 0});
  if (lanes) {
    for (int l = 0; l < 3; ++l) {
      // The lanes lie end to end: 0 to 48000, 48000 to 96000, then 96000 to 144000.
      bench::Lane lane{static_cast<std::uint64_t>(l) * 48000, static_cast<std::uint64_t>(l + 1) * 48000,
                       "gain", {}};
      // 37 shares no factor with 1000, so the 600 points of a lane are all different, between -0.5
      // and 0.499. With seed 0, point 28 gives 1036 % 1000 = 36, hence -0.464.
      for (int p = 0; p < 600; ++p) lane.points.push_back(0.001 * ((p * 37 + seed) % 1000) - 0.5);
      strip.automation.push_back(std::move(lane));
    }
  }
  return strip;
}

// About 200 tracks, each with two inserts and three lanes of 600 floats.
const bench::Doc& document() {
  // The static is initialized once, on the first call, so later callers get the same object. The
  // automation comes to 200 x 3 x 600 = 360,000 points, which makes up most of the numbers in the
  // document.
  static const bench::Doc doc = [] {
    bench::Doc d;
    d.name = "benchmark session";
    for (int t = 0; t < 200; ++t) {
      bench::Track track;
      track.id = "t" + std::to_string(t);
      track.name = "Track " + std::to_string(t);
      track.file = "stems/track-" + std::to_string(t) + ".wav";
      track.colour = "#3b82c4";
      track.offset = static_cast<std::uint64_t>(t) * 1000;
      track.frames = 48000u * 180;
      track.strip = make_strip(t, true);
      d.tracks.push_back(std::move(track));
    }
    // Without lanes the master's automation stays empty, the case its skip_empty flag is for.
    d.master = make_strip(1, false);
    return d;
  }();
  return doc;
}

void BM_ReadRecords(benchmark::State& state) {
  // Fetched before the loop, so that building and writing the document on first use is not timed.
  const std::string& text = document_text();
  for (auto _ : state) {
    auto doc = read_json_text<bench::Doc>(text);
    if (!doc.ok()) state.SkipWithError(doc.error().text().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

void BM_WriteRecordsPretty(benchmark::State& state) {
  const bench::Doc& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_json_pretty(doc);
    // Sums the output really produced, so the throughput is per byte written. Pretty text spends
    // bytes on white space, so compare the time per iteration, not the byte rate, with the compact
    // writer.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteRecordsPretty)->Unit(benchmark::kMillisecond);

void BM_WriteRecordsCompact(benchmark::State& state) {
  const bench::Doc& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_json_compact(doc);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteRecordsCompact)->Unit(benchmark::kMillisecond);

void BM_ParseValueTree(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    // No record type is named here, so no Doc is filled in; the text is the one BM_ReadRecords
    // reads.
    auto value = parse_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValueTree)->Unit(benchmark::kMillisecond);

}  // namespace

namespace bench {

// Defined outside the unnamed namespace because the declaration in document.h needs external
// linkage for the other source to link to it. The static keeps the returned reference valid
// between calls.
const std::string& document_text() {
  static const std::string text = sorvani::json::write_json_pretty(document());
  return text;
}

}  // namespace bench

BENCHMARK_MAIN();
