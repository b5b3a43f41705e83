#pragma once
// Reading the song's form: cutting its bars into sections where the set of
// sounding stems or the level changes, then naming each section by kind
// (intro, build, drop, break, outro, end), number and letter.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "daw/arrange/measure.h"
#include "daw/arrange/stems.h"
#include "records/arrangement.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

// A section before it is named: its working kind ("groove" until
// relabelled) and where its sound comes from.
struct RawSection {
  std::string kind;
  std::string source;
  std::uint64_t start_bar = 0;
  std::uint64_t end_bar = 0;
};

struct FormInput {
  std::uint64_t stem_bars = 0;
  std::uint64_t song_bars = 0;
  std::span<const Track> tracks;  // stem i is track i
  std::span<const BarMeasurement> stems;
  const BarMeasurement* record = nullptr;  // none without a reference
  std::span<const std::vector<std::uint32_t>> bar_stems;
  std::span<const BarSpan> unexplained;
  std::span<const Repeat> repeats;
};

// One level in dB per song bar: the record's, else the stems' summed
// power, else -150.
std::vector<float> bar_levels(const FormInput& in);

// Ascending, without repeats: 0, the unexplained spans' bounds, the stems'
// end, the change points at least 8 bars from every other, the song's end.
std::vector<std::uint64_t> form_boundaries(const FormInput& in, std::span<const float> levels);

// The upper-quartile level of the bars above -60 dB, less 3 dB; -3 when no
// bar is above -60.
double loud_level(std::span<const float> levels);

// The sections between consecutive boundaries, with working kinds.
std::vector<RawSection> raw_sections(const FormInput& in, std::span<const float> levels,
                                     std::span<const std::uint64_t> boundaries);

// The kinds by position around the first and the last drop.
void relabel_sections(std::vector<RawSection>& sections);

// Names and ids by runs of one kind: "drop 1a", "drop 1b", "intro",
// "outro 2", "break 3".
std::vector<Section> name_sections(std::span<const RawSection> sections);

// The whole form.
std::vector<Section> read_form(const FormInput& in);

}  // namespace sorvani::arrange
