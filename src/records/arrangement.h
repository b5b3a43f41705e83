#pragma once
// The result of arranging a project from its stems against its reference
// record (`.cache/arrangement.json`): the song's form, the stretches past
// the stems that repeat earlier stem bars, the bars no stem explains, and
// per-bar statistics of every stem and of the reference.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "records/clip.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

// Measurements of one bar of a stem or of the reference.
struct BarStats {
  float rms_db = 0.0f;   // 20·log10, amplitude floored at 1e-12
  float peak_db = 0.0f;
  float low = 0.0f;      // share of spectral energy below 150 Hz
  float mid = 0.0f;      // 150 Hz up to 4000 Hz
  float high = 0.0f;     // 4000 Hz and above
  float centroid_hz = 0.0f;
  float width = 0.0f;    // stereo width, 0 to 1
  float crest_db = 0.0f; // peak_db - rms_db
};

// First bar and end bar of the song's bar grid, written as a two-element
// array.
using BarSpan = std::pair<std::uint32_t, std::uint32_t>;

// A stem, named by its track's id, with one BarStats per bar.
using StemStats = std::pair<std::string, std::vector<BarStats>>;

// A stretch of the song past the stems that repeats earlier stem bars.
struct Repeat {
  BarSpan record_bars;  // song bars first .. end-1
  BarSpan source_bars;  // the stem bars repeated
  double fit = 0.0;
  std::vector<std::string> present;       // track ids heard in the stretch
  std::vector<std::string> absent;        // track ids not heard
  std::vector<std::string> undetermined;  // neither confirmed nor ruled out
  std::vector<std::string> placed;        // track ids given clips there
};

struct Arrangement {
  double bar_frames = 0.0;  // sample rate × 240 ÷ tempo
  std::uint32_t song_bars = 0;
  std::uint32_t stem_bars = 0;
  std::vector<Section> sections;
  std::vector<Repeat> repeats;
  std::vector<BarSpan> unexplained;  // song bars only the reference holds
  double own_fit_median = 0.0;
  double explained_threshold = 0.0;
  std::uint64_t clips = 0;
  std::vector<StemStats> stems;
  std::vector<BarStats> reference;
  double seconds = 0.0;
  // How well the clips the tracks were given explain the record: the
  // cosine of their sum and the record over every record bar together.
  double placed_fit = 0.0;
  // The record bars matched by likeness, not sample for sample: the record
  // does not cancel against the stems there (it was mastered, or rendered
  // again).
  std::vector<BarSpan> likeness;
  // The record bars whose match is not sure: by likeness, their source fits
  // not clearly better than another that plays other music; where the
  // record cancels against the stems, their clips do not cancel it.
  std::vector<BarSpan> uncertain;
};

// arrangement.json: compact text; read back from the file's bytes.
std::string write_json_compact(const Arrangement& arrangement);
template <>
json::ReadResult<Arrangement> read_json_bytes(std::string_view bytes);

// The arrangement route's reply: every member but "stems" and "reference",
// keys in the value's byte order.
json::Value to_json_value(const Arrangement& arrangement);

// The list readers of the file's "stems", "unexplained" and bar statistics
// lists, at the reader's current position: each consumes one JSON value and
// leaves what follows. False with the reader's error set on failure.
bool read_stem_bar_stats(json::TextReader& reader, std::vector<StemStats>& out);
bool read_pair_list(json::TextReader& reader, std::vector<BarSpan>& out);
bool read_bar_stats(json::TextReader& reader, std::vector<BarStats>& out);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<BarStats> {
  static constexpr std::string_view name = "BarStats";
  static constexpr auto fields = Fields{
      field("rms_db", &BarStats::rms_db),
      field("peak_db", &BarStats::peak_db),
      field("low", &BarStats::low),
      field("mid", &BarStats::mid),
      field("high", &BarStats::high),
      field("centroid_hz", &BarStats::centroid_hz),
      field("width", &BarStats::width),
      field("crest_db", &BarStats::crest_db),
  };
};
template <>
struct detail::Codec<BarStats> : records::FiniteFloats<BarStats> {};

template <>
struct Record<Repeat> {
  static constexpr std::string_view name = "Repeat";
  static constexpr auto fields = Fields{
      field("record_bars", &Repeat::record_bars),
      field("source_bars", &Repeat::source_bars),
      field("fit", &Repeat::fit),
      field("present", &Repeat::present),
      field("absent", &Repeat::absent),
      field("undetermined", &Repeat::undetermined),
      field("placed", &Repeat::placed, defaulted),
  };
};
template <>
struct detail::Codec<Repeat> : records::FiniteFloats<Repeat> {};

template <>
struct Record<Arrangement> {
  static constexpr std::string_view name = "Arrangement";
  static constexpr auto fields = Fields{
      field("bar_frames", &Arrangement::bar_frames),
      field("song_bars", &Arrangement::song_bars),
      field("stem_bars", &Arrangement::stem_bars),
      field("sections", &Arrangement::sections),
      field("repeats", &Arrangement::repeats),
      field("unexplained", &Arrangement::unexplained),
      field("own_fit_median", &Arrangement::own_fit_median),
      field("explained_threshold", &Arrangement::explained_threshold),
      field("clips", &Arrangement::clips),
      field("stems", &Arrangement::stems),
      field("reference", &Arrangement::reference),
      field("seconds", &Arrangement::seconds),
      field("placed_fit", &Arrangement::placed_fit, defaulted),
      field("likeness", &Arrangement::likeness, defaulted | skip_empty),
      field("uncertain", &Arrangement::uncertain, defaulted | skip_empty),
  };
};
template <>
struct detail::Codec<Arrangement> : records::FiniteFloats<Arrangement> {};

}  // namespace sorvani::json
