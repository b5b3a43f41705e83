#pragma once
// A keltra construct as the chain runner plays it: one operator setting per
// stage that names an operator, and the construct's `set` lines as timed
// points on those stages. Also the loader a live set hands to the mix
// checker, for mix lines that name a keltra program in the set's folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "keltra-dsp/src/ops.h"
#include "lang/keltra/program.h"

namespace sorvani::construct {

using Path = std::filesystem::path;

// A `set` line that found its stage: at `bar` (from 1 in a construct; from
// 0 at the construct's first bar once loaded for a set), parameter `param`
// of stage `stage` takes `value`.
struct ChainPoint {
  double bar = 0;
  std::size_t stage = 0;
  std::size_t param = 0;
  double value = 0;
};

struct ConstructChain {
  std::vector<kdsp::OperatorStage> stages;  // the positions points refer to
  std::vector<std::string> stage_names;     // beside each stage
  std::vector<ChainPoint> points;           // in set-line order, unsorted
};

// The most operator stages a construct runs, as a strip's inserts are
// bounded: each holds its lines (a delay's 4 s, a repeat's 6 s) for as long
// as it plays, and a program can come from a guest of a live set, whose
// decks run several at once.
inline constexpr std::size_t kMostConstructStages = 16;

// Values are taken as written: the checker judged ranges and resolutions.
// Fails with "there is no operator `<op>`", "<operator> has no parameter
// `<param>`", "`<construct>` has no operator to render: write stage x :=
// op(...)" or "a construct holds at most 16 operator stages, and `<name>`
// holds 17: remove some of them". A set line whose stage or parameter is
// unknown is dropped.
Result<ConstructChain> build_construct_chain(const keltra::KeltraConstruct& construct);

// The chain of the first construct with an operator stage in the program
// file `name` inside `set_folder`, its points' bars counted from 0 at the
// construct's first bar. The name stays inside the folder (links that lead
// out are refused too).
Result<ConstructChain> load_set_keltra_program(const Path& set_folder, std::string_view name);

// The same for a program's text held in memory (a proposed file that is
// not on disk yet).
Result<ConstructChain> keltra_program_chain(std::string_view text);

}  // namespace sorvani::construct
