#pragma once
// The mix checker: judges a live set's mix text against the set's own
// tracks and their analyses, playing the set through in text order so that
// every statement is judged against what the blocks above left playing.
// Every problem is a diagnostic; a set without an error also gets the
// MixPlan the live mixer plays.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keltra-dsp/src/ops.h"
#include "lang/mix/plan.h"
#include "records/analysis.h"
#include "records/check_report.h"

namespace sorvani {
struct SetFile;
}

namespace sorvani::mix {

// A track of the set as the checker sees it.
struct MixTrack {
  std::string id;
  std::string name;
  std::string file_name;  // the last component of the track's file path
  std::optional<Analysis> analysis;
};

// One timed parameter change of a loaded keltra program.
struct KeltraChange {
  double bars = 0;  // from the construct's first bar
  std::size_t op = 0;
  std::size_t param = 0;
  double value = 0;
};

struct KeltraEffect {
  std::vector<kdsp::OperatorStage> stages;
  std::vector<KeltraChange> changes;
};

// The set's keltra loader: given the file as a `keltra` statement writes
// it, the program's stages and changes, or a message saying why not. The
// live set binds it to its folder.
using KeltraLoad = std::variant<KeltraEffect, std::string>;
using KeltraLoader = std::function<KeltraLoad(std::string_view file)>;

// What one set may hold, so that a program (a file anyone may have put in
// the set's folder, or a guest's proposal) cannot make a render unbounded:
// the decks a set declares, the statements its blocks hold, and the effects
// (keltra programs and pads, each with its 4 s of ring-out) that run at once
// on one deck. Past each the check fails with "rule:deck-count",
// "rule:statement-count" or "rule:effects-at-once".
inline constexpr std::size_t kMostDecks = 64;
inline constexpr std::size_t kMostStatements = 10000;
inline constexpr std::size_t kMostEffectsAtOnce = 8;

struct SetCheck {
  CheckReport report;
  std::optional<MixPlan> plan;  // only when the report is accepted
};

// A pure function of its inputs, safe on any thread (callers run it on the
// blocking pool); a text above lexer::kLargestProgramBytes is refused with
// one "rule:program-size" error before it is read.
SetCheck check_set(std::string_view text, const std::vector<MixTrack>& tracks,
                   std::uint32_t sample_rate, const KeltraLoader& load_keltra);

// The pad program (its row in the table) whose id is `name` exactly, or
// whose name is `name` ignoring ASCII letter case.
std::optional<std::uint32_t> find_pad_program(std::string_view name);

// The set's tracks in their order, as the checker reads them.
std::vector<MixTrack> mix_tracks(const SetFile& set);

// The last component of a path as text (bytes that are not UTF-8 become
// U+FFFD); the empty text when the path has none ("/", "..", "").
// Separators at the end and "." components are passed over: "a/b/" and
// "a/b/." give "b".
std::string file_name_string(std::string_view path);

}  // namespace sorvani::mix
