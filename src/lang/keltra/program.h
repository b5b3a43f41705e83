#pragma once
// A parsed keltra program (.klx): constructs that run a track or a MIDI clip
// through stages into a track, with targets the finished sound must meet,
// via rungs and set points; pads that map the touchpad onto stage
// parameters; the ambient floor; and species and medium blocks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "records/check_report.h"

namespace sorvani::keltra {

struct ParamValue {
  std::string name;
  double value = 0;
  std::optional<double> resolution;
  std::size_t line = 1;
};

struct OperatorCall {
  std::string op;
  std::vector<std::string> words;
  std::vector<ParamValue> params;
  std::size_t line = 1;  // of the operator's name
};

struct KeltraStage {
  std::string name;
  std::optional<OperatorCall> call;
  std::optional<double> gain;
  std::optional<std::uint32_t> latency;
  std::optional<std::string> clap;  // a plugin to run the stage through
  std::size_t line = 1;             // of `stage`
};

struct KeltraTarget {
  std::string metric;
  std::string relation;  // whatever token followed the metric
  double magnitude = 0;
  double resolution = 0;  // always written, > 0
  std::size_t line = 1;
};

struct ViaRung {
  std::string name;
  double at = 0;  // 0 when not written
};

struct SetPoint {
  std::string stage;
  std::string param;
  double value = 0;
  std::optional<double> resolution;
  double bar = 0;  // bars count from 1
  std::size_t line = 1;
};

enum class InputKind : std::uint8_t { track, midi };

struct ConstructInput {
  InputKind kind = InputKind::track;
  std::string id;
};

// `into new` when `id` is absent.
struct ConstructOutput {
  std::optional<std::string> track;
};

struct BarSpan {
  double first = 0;
  double last = 0;
};

struct KeltraConstruct {
  std::string name;
  std::optional<ConstructInput> input;
  std::optional<ConstructOutput> output;
  std::optional<BarSpan> bars;
  std::vector<KeltraStage> stages;
  std::vector<KeltraTarget> targets;
  std::vector<ViaRung> rungs;
  std::vector<SetPoint> set_points;
  std::size_t line = 1;
};

struct PadAxis {
  std::string axis;  // x, y, touch
  std::string stage;
  std::string param;
  double from = 0;
  double to = 0;
  bool exp = false;  // exponential sweep
  std::size_t line = 1;
};

struct KeltraPad {
  std::string construct;
  std::vector<PadAxis> axes;
  std::size_t line = 1;
};

using BlockProperties = std::unordered_map<std::string, double>;

struct KeltraProgram {
  std::optional<double> floor;
  std::optional<double> ceiling;
  std::vector<KeltraConstruct> constructs;
  std::vector<KeltraPad> pads;
  // Species and medium blocks by name, sharing one map.
  std::unordered_map<std::string, BlockProperties> declared_blocks;
};

// The program, or the first error found as one diagnostic (column 1).
using KeltraParse = std::variant<KeltraProgram, Diagnostic>;

KeltraParse parse_keltra(std::string_view text);

// The finest step the command line, compose, print and take renders resolve.
inline constexpr double kRenderResolution = 0.001;

// Judges a parsed program; every problem is a diagnostic in the report.
CheckReport check_keltra(const KeltraProgram& program, double render_resolution);

// The text that teaches a language model the operators: a short grammar,
// then one line per operator of the table.
std::string keltra_operator_reference();

}  // namespace sorvani::keltra
