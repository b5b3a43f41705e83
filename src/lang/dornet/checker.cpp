/*
 * Judges a parsed dornet program by adding findings to one report that the rule helpers share. The
 * floor is judged once, then each seek in the order of the program, and settle runs when the
 * findings are all in. A broken rule does not stop the ones after it, so one seek can collect
 * several findings. A separate lookup finds the node that holds a named parameter.
 */
#include "lang/dornet/program.h"
#include "lang/lexer/forms.h"

namespace sorvani::dornet {

using namespace sorvani::lexer;
namespace {

constexpr double kEvenOdds = 0.5;

// A floor equal to the back end's resolution passes: with a floor of 0.02, a resolution of 0.02 is
// accepted and 0.05 is an error.
void floor_rule(const DornetProgram& program, double backend_resolution, CheckReport& report) {
  if (!program.floor) {
    report.diagnostics.push_back(diag_error("rule:floor-declared", "no ambient floor was declared",
                                            "add a `floor` declaration naming your resolution", 1));
  } else if (backend_resolution > *program.floor) {
    report.diagnostics.push_back(diag_error(
        "rule:floor-negotiation",
        "declared floor " + number_text(*program.floor) + " is finer than the back end can resolve (" +
            number_text(backend_resolution) + "); a reported distinction may be an artefact",
        "coarsen the declared floor, or analyse at higher resolution", 1));
  }
}

// The rules are independent. A seek until closure with one rung of power below 0.5 and no
// `otherwise decline` gets two errors and a warning.
void seek_rules(const SeekClause& seek, CheckReport& report) {
  const std::size_t n = seek.via.size();
  report.declarations.push_back(
      {"seek", seek.target, n == 0 ? std::vector<std::string>{"via"} : std::vector<std::string>{}});
  const bool closes = seek.until == "closure";
  if (closes && (n == 1 || n == 2))
    report.diagnostics.push_back(diag_error(
        "rule:coherence",
        "ladder of " + std::to_string(n) +
            " rung(s) cannot close: a support structure of fewer than three is not robust to the loss of one",
        "add rungs of differing kind until at least three support the result", seek.line));
  // Without rungs there is no power to judge; the declaration above already lists "via" for such a
  // seek.
  if (n >= 1) {
    const double power = composite_power(seek.via);
    if (power < kEvenOdds) {
      const double strongest = strongest_power(seek.via);
      const std::string hint =
          strongest > 0 && strongest < 1
              ? std::to_string(rungs_to_reach(kEvenOdds, strongest)) + " of the strongest would reach 0.5"
              : "no finite depth reaches 0.5";
      report.diagnostics.push_back(diag_error("rule:saturation",
                                              "ladder attains composite power " + fixed_text(power, 4),
                                              "add rungs; " + hint, seek.line));
    }
  }
  if (closes && !seek.otherwise_decline)
    report.diagnostics.push_back(diag_warning("rule:undiscriminated",
                                              "a closure that may contest has no declared alternative",
                                              "add `otherwise decline` and handle the contested outcome",
                                              seek.line));
}

}  // namespace

CheckReport check_dornet(const DornetProgram& program, double backend_resolution) {
  CheckReport report;
  floor_rule(program, backend_resolution, report);
  for (const SeekClause& seek : program.seeks) seek_rules(seek, report);
  settle(report);
  return report;
}

// Finds the first node, in the map's name order, with a channel equal to the name or below it. The
// dot in the prefix keeps whole words apart: "gain" matches "gain" and "gain.left" but not
// "gains".
std::optional<std::string> find_stage_for_param(const std::map<std::string, Node>& nodes,
                                                std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  for (const auto& [node_name, node] : nodes) {
    for (const Value& value : node.values) {
      if (value.channel == name || value.channel.starts_with(prefix)) return node_name;
    }
  }
  return std::nullopt;
}

}  // namespace sorvani::dornet
