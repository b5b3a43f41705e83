/*
 * Judges a parsed keltra program against its own declared floor, the resolution the renderer
 * delivers and the operator table, and gathers what it finds in one CheckReport. The checker first
 * indexes constructs and stages by name, because set lines and pad axes are resolved through that
 * index. It then checks the floor, each construct's claims, each chain and finally the pads. A
 * chain check carries the running signal kind, audio or control, from stage to stage. A finding
 * does not end the run, so one call can report several mistakes. The index holds views and
 * pointers into the program, which must stay alive and unchanged meanwhile.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "base/text/text.h"
#include "keltra-dsp/src/ops.h"
#include "lang/keltra/program.h"
#include "lang/lexer/forms.h"

namespace sorvani::keltra {

using namespace sorvani::lexer;
namespace {

using kdsp::OperatorSpec;
using kdsp::ParamSpec;
using kdsp::SignalKind;

// The least composite power a construct's rungs may attain; exactly 0.8 passes.
constexpr double kRequiredAttainment = 0.8;
// In dB, and used by headroom only when the program gives no ceiling of its own.
constexpr double kDefaultCeiling = -1.0;
// The parser stores the floor's value without its line, and a missing floor has no line at all, so
// floor findings point at the first line.
constexpr std::size_t kFloorLine = 1;

// The separator goes in only once something has been written, so {"low", "high"} gives "low, high"
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Names come out in table order. With only_sounding set, operators that are checked but not yet
// rendered are left out.
std::string operator_names(bool only_sounding) {
  std::vector<std::string> names;
  for (const OperatorSpec& spec : kdsp::operator_table())
    if (!only_sounding || spec.renders) names.emplace_back(spec.name);
  return joined(names);
}

// The operator lists of the remedies, written once: the table never changes.
const std::string& all_operators() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid for callers that append it to a remedy.
  static const std::string names = operator_names(false);
  return names;
}
const std::string& sounding_operators() {
  static const std::string names = operator_names(true);
  return names;
}

// A construct's stages by name (the first of each name, as references
// resolve), so a set line or a pad axis finds its stage without walking
// the chain, and the stage list its remedies show, made once when needed.
struct StageIndex {
  // Keys and pointers refer to the program's own stages, so they hold only while those vectors are
  // not changed.
  std::unordered_map<std::string_view, const KeltraStage*> first;
  // Stays empty until stage_list is first asked for this construct, so a program without bad stage
  // references never builds it.
  std::optional<std::string> listed;
};

std::string parameter_names(const OperatorSpec& spec) {
  std::vector<std::string> names;
  for (const ParamSpec& param : spec.params) names.emplace_back(param.name);
  return joined(names);
}

// An empty choice list means the operator takes names of blocks the program declares itself, which
// is the same split word_rules makes when it checks the words.
std::string word_choices(const OperatorSpec& spec) {
  if (spec.word_choices.empty()) return "a declared species";
  std::vector<std::string> choices(spec.word_choices.begin(), spec.word_choices.end());
  return joined(choices);
}

// Brings its own leading space, so a message can append it directly: a unit "Hz" gives "1800 Hz",
// and a parameter without a unit leaves no trailing blank.
std::string unit_suffix(const ParamSpec& param) {
  return param.unit.empty() ? std::string() : " " + std::string(param.unit);
}

// Works through one program once. The passes share the report and the name index, and they add to
// the report rather than return early on a bad program.
class KeltraChecker {
 public:
  KeltraChecker(const KeltraProgram& program, double render_resolution)
      : program_(program), render_resolution_(render_resolution) {}

  // Indexing must come first, since chain_rules and pad_rules read stages_ and constructs_. Chains
  // run before pads, so an unknown operator is already reported when a pad axis refers to its
  // stage.
  CheckReport run() {
    index_constructs();
    floor_rules();
    for (const KeltraConstruct& construct : program_.constructs) construct_rules(construct);
    for (std::size_t i = 0; i < program_.constructs.size(); ++i) chain_rules(i);
    // Shared by the calls to pad_rules, so that a second pad for the same construct is noticed.
    std::unordered_set<std::string> played;
    for (const KeltraPad& pad : program_.pads) pad_rules(pad, played);
    // Has to follow the last pass, because a finding added afterwards would not be part of what it
    // works on.
    settle(report_);
    // Moves the report out of the member, so a checker is good for a single run.
    return std::move(report_);
  }

 private:
  void error(std::string rule, std::string message, std::string remedy, std::size_t line) {
    report_.diagnostics.push_back(diag_error(std::move(rule), std::move(message), std::move(remedy), line));
  }
  void warning(std::string rule, std::string message, std::string remedy, std::size_t line) {
    report_.diagnostics.push_back(
        diag_warning(std::move(rule), std::move(message), std::move(remedy), line));
  }

  // try_emplace leaves an existing entry alone, which is what makes the first construct or stage
  // of a repeated name the one that references find.
  void index_constructs() {
    // Sized once and never resized later, so position i here belongs to construct i of the program
    // and references into the entries stay valid.
    stages_.resize(program_.constructs.size());
    for (std::size_t i = 0; i < program_.constructs.size(); ++i) {
      const KeltraConstruct& c = program_.constructs[i];
      constructs_.try_emplace(c.name, i);
      for (const KeltraStage& stage : c.stages) stages_[i].first.try_emplace(stage.name, &stage);
    }
  }

  // The names follow program order and keep duplicates. The list is made at the first bad
  // reference into this construct and reused for later ones.
  const std::string& stage_list(std::size_t which) {
    StageIndex& index = stages_[which];
    if (!index.listed) {
      std::vector<std::string> names;
      for (const KeltraStage& stage : program_.constructs[which].stages) names.push_back(stage.name);
      index.listed = name_list(names);
    }
    return *index.listed;
  }

  // Cached like the stage lists, so several pads with unknown constructs share one list.
  const std::string& construct_list() {
    if (!construct_list_) {
      std::vector<std::string> names;
      for (const KeltraConstruct& c : program_.constructs) names.push_back(c.name);
      construct_list_ = name_list(names);
    }
    return *construct_list_;
  }

  // A smaller number is a finer resolution. With a floor of 0.1 and a render resolution of 0.5,
  // 0.5 > 0.1 is an error; equal values pass.
  void floor_rules() {
    if (!program_.floor) {
      error("rule:floor-declared", "no ambient floor was declared", "add a `floor` declaration",
            kFloorLine);
    } else if (render_resolution_ > *program_.floor) {
      error("rule:floor-negotiation",
            "declared floor " + number_text(*program_.floor) +
                " is finer than the render path can resolve (" + number_text(render_resolution_) + ")",
            "coarsen the floor, or render at higher resolution", kFloorLine);
    }
  }

  // Checks what a construct claims about itself: targets, rungs, gains and latency. Its operators
  // and set lines are left to chain_rules.
  void construct_rules(const KeltraConstruct& c) {
    // The declaration carries "via" when no rungs were written, so the report shows what the
    // construct left out.
    report_.declarations.push_back(
        {"construct", c.name, c.rungs.empty() ? std::vector<std::string>{"via"} : std::vector<std::string>{}});
    if (c.targets.empty()) {
      const std::string message = "construct `" + c.name + "` declares no target";
      const std::string remedy = "state what the finished sound must satisfy";
      // A construct that works on existing input may go without a target at the price of a
      // warning; one that has no input must state a target.
      if (c.input)
        warning("rule:target-required", message, remedy, c.line);
      else
        error("rule:target-required", message, remedy, c.line);
    }
    // Without a floor there is nothing to compare the targets with, and floor_rules has already
    // reported its absence.
    if (program_.floor) {
      for (const KeltraTarget& t : c.targets) {
        // A target written 6.0#0.5 under a floor of 1 fails, since 1 > 0.5; under a floor of 0.5
        // it passes.
        if (*program_.floor > t.resolution)
          error("rule:over-claim",
                "target `" + t.metric + "` claims resolution " + number_text(t.resolution) +
                    ", finer than the ambient floor " + number_text(*program_.floor),
                "coarsen the target, or declare a finer floor your tools support", t.line);
      }
    }
    // Leaving out the rungs is only noted in the declaration above and is not counted as falling
    // short.
    if (!c.rungs.empty()) reachability(c);
    headroom(c);
    // Summed in 64 bits because a single stage may hold the 32-bit maximum: two stages of
    // 4294967295 samples make 8589934590.
    std::uint64_t latency = 0;
    for (const KeltraStage& stage : c.stages)
      if (stage.latency) latency += *stage.latency;
    // A written latency of 0 is treated like none, so it raises no warning.
    if (latency != 0)
      warning("rule:latency", "chain introduces " + text::counted(latency, "sample") + " of latency",
              "compensate downstream, or account for it in the arrangement", c.line);
  }

  // Compares the combined power of the rungs with the required attainment. On a shortfall the
  // remedy is computed from the strongest rung alone, as if it were repeated.
  void reachability(const KeltraConstruct& c) {
    const double attained = composite_power(c.rungs);
    if (!(attained < kRequiredAttainment)) return;
    const double strongest = strongest_power(c.rungs);
    std::string remedy = "no finite depth reaches this target with these stages";
    // The number of rungs is worked out only for a power strictly between 0 and 1; outside that
    // range the remedy set above stands.
    if (strongest > 0 && strongest < 1) {
      remedy = std::to_string(rungs_to_reach(kRequiredAttainment, strongest)) +
               " rungs at the strongest available power (" + number_text(strongest) +
               ") would reach it";
    }
    error("rule:reachability",
          "construct `" + c.name + "` attains " + fixed_text(attained, 4) + " of a required " +
              number_text(kRequiredAttainment),
          remedy, c.line);
  }

  // Gains are in dB, so those of a chain add up. Gains of 3 and 2.5 against the default ceiling of
  // -1 sum to 5.5, and the remedy asks for a reduction of 5.5 - (-1) = 6.5 dB.
  void headroom(const KeltraConstruct& c) {
    // Tells a chain without gains from one whose gains sum to 0. Only the second is judged, and a
    // lone gain of 0 does exceed a ceiling of -1.
    bool any = false;
    double sum = 0;
    for (const KeltraStage& stage : c.stages) {
      if (!stage.gain) continue;
      any = true;
      sum += *stage.gain;
    }
    const double ceiling = program_.ceiling.value_or(kDefaultCeiling);
    // A sum equal to the ceiling is accepted.
    if (!any || !(ceiling < sum)) return;
    error("rule:headroom",
          "declared gains sum to " + signed_fixed_text(sum, 2) + " dB against a ceiling of " +
              signed_fixed_text(ceiling, 2) + " dB",
          "reduce total gain by at least " + fixed_text(sum - ceiling, 2) + " dB, or raise the ceiling",
          c.line);
  }

  // ---- chain pass ----

  void chain_rules(std::size_t which) {
    // Walks the stages in order, matching what each operator reads with what the one before emits,
    // then checks the set lines and the bar span.
    const KeltraConstruct& c = program_.constructs[which];
    // Only midi input starts the chain as control; a track, or no input at all, starts it as
    // audio.
    SignalKind running =
        c.input && c.input->kind == InputKind::midi ? SignalKind::control : SignalKind::audio;
    std::unordered_set<std::string_view> stage_names;
    // Collects the "stage.param" names that calls left unwritten, for the chain declaration at the
    // end.
    std::vector<std::string> defaulted;
    bool any_call = false;
    for (const KeltraStage& stage : c.stages) {
      // A repeated name is reported but the stage is still checked as part of the chain;
      // references by that name go to the first one.
      if (!stage_names.insert(stage.name).second)
        error("rule:stage-duplicate", "construct `" + shown_name(c.name) + "` names stage `" + stage.name + "` twice",
              "give each stage its own name, so a pad or a take can address it", stage.line);
      // A stage without an operator leaves the running kind as it was, so the next operator is
      // compared with the last one that had a known effect.
      if (!stage.call) continue;
      any_call = true;
      const OperatorCall& call = *stage.call;
      const OperatorSpec* spec = kdsp::find_operator_spec(call.op);
      if (!spec) {
        error("rule:operator-known", "there is no operator `" + call.op + "`",
              "use one of " + all_operators(), call.line);
        // What an unknown operator emits cannot be known, so the running kind is kept and its
        // words and parameters are not judged.
        continue;
      }
      if (spec->reads != running) {
        const std::string remedy =
            spec->reads == SignalKind::control
                ? "put `follow(pitch, envelope)` before it, or take the construct from a midi clip"
                : "put `species(\u2026)` before it to make sound from the pitch and level";
        error("rule:signal-kind",
              call.op + " reads " + std::string(kdsp::signal_kind_word(spec->reads)) + ", but " +
                  std::string(kdsp::signal_kind_word(running)) + " arrives at stage `" + stage.name + "`",
              remedy, call.line);
      }
      // Updated even after a mismatch, so the next stage is judged by what this operator emits and
      // one wrong link is not reported again further down.
      running = spec->emits;
      word_rules(*spec, call);
      param_rules(*spec, stage, defaulted);
      if (!spec->renders)
        warning("rule:operator-unrendered", call.op + " is checked but does not make sound yet",
                "a render of `" + shown_name(c.name) +
                    "` is refused until it does; the pad's operators render now: " +
                    sounding_operators(),
                call.line);
    }
    // Requires at least one call, so a midi construct whose stages name no operator is not
    // reported for ending in control.
    if (any_call && running == SignalKind::control)
      error("rule:signal-kind", "construct `" + c.name + "` ends in pitch and level, which make no sound",
            "end the chain with `species(\u2026)`", c.line);
    // Set lines may address a stage anywhere in the chain. If the reference does not resolve, its
    // diagnostic replaces the value check, while the bar is checked in either case.
    for (const SetPoint& point : c.set_points) {
      const auto resolved = resolve_param_ref(which, point.stage, point.param, point.line);
      if (const auto* param = std::get_if<const ParamSpec*>(&resolved))
        check_param_value("set " + point.stage + "." + point.param, **param, point.value,
                          point.resolution, point.line);
      else
        report_.diagnostics.push_back(std::get<Diagnostic>(resolved));
      // Bars may be fractional, so 50.25 is fine and 1 is the earliest. The negated test also
      // turns away a NaN.
      if (!(point.bar >= 1))
        error("rule:set-bar", "bar " + number_text(point.bar) + " is before the song starts",
              "bars count from 1, as the ruler does", point.line);
    }
    // Both ends belong to the span: 66 to 69 passes, and so does a single bar such as 5 to 5,
    // while 69 to 66 fails.
    if (c.bars && !(c.bars->first >= 1 && c.bars->first <= c.bars->last))
      error("rule:construct-bars",
            "bars " + number_text(c.bars->first) + " to " + number_text(c.bars->last) +
                " is not a span of the song",
            "bars count from 1, and the last bar is not before the first", c.line);
    // The list is moved here, so nothing may use it afterwards. A construct without a single call
    // gets no chain declaration.
    if (any_call) report_.declarations.push_back({"chain", c.name, std::move(defaulted)});
  }

  // Checks the number of words and then each word, so a call with too many words can also be told
  // which of them are unknown.
  void word_rules(const OperatorSpec& spec, const OperatorCall& call) {
    const std::vector<std::string>& words = call.words;
    if (!spec.has_words()) {
      if (!words.empty())
        error("rule:param-known", call.op + " takes no words, got " + joined(words),
              "remove them; " + call.op + " takes only named parameters", call.line);
      // The count and vocabulary rules below make sense only for an operator that takes words.
      return;
    }
    const std::string noun(spec.word_noun);
    // Both limits are inclusive.
    if (words.size() < spec.min_words || words.size() > spec.max_words)
      error("rule:param-known",
            call.op + " takes " + std::to_string(spec.min_words) + ".." + std::to_string(spec.max_words) +
                " " + noun + ", got " + std::to_string(words.size()),
            "choose from " + word_choices(spec), call.line);
    for (const std::string& word : words) {
      if (!spec.word_choices.empty()) {
        bool known = false;
        for (std::string_view choice : spec.word_choices) known = known || choice == word;
        if (!known)
          error("rule:param-known", call.op + " has no " + noun + " `" + word + "`",
                "choose from " + word_choices(spec), call.line);
      } else if (!program_.declared_blocks.contains(word)) {
        // With no fixed choices in the table, a word must name a block the program declared. The
        // parse is complete by now, so the declaration may stand after its use.
        error("rule:species-declared", call.op + " has no " + noun + " `" + word + "`",
              "declare it first: species " + word + " { \u2026 }", call.line);
      }
    }
  }

  // Judges the parameters that were written, then records the ones that were not.
  void param_rules(const OperatorSpec& spec, const KeltraStage& stage,
                   std::vector<std::string>& defaulted) {
    const OperatorCall& call = *stage.call;
    // Holds only names the operator knows, because an unknown one skips the insertion.
    std::unordered_set<std::string> named;
    for (const ParamValue& value : call.params) {
      const std::size_t index = kdsp::param_index(spec, value.name);
      // param_index answers with the size of the list when the name is not found, so this test
      // must come before the index is used.
      if (index == spec.params.size()) {
        report_.diagnostics.push_back(unknown_param(spec, call.op, value.name, value.line));
        continue;
      }
      // The repeated value is still checked below, so a duplicate that is also out of range gives
      // both errors.
      if (!named.insert(value.name).second)
        error("rule:param-duplicate", stage.name + "." + value.name + " is set twice",
              "keep one of them", value.line);
      check_param_value(stage.name + "." + value.name + " =", spec.params[index], value.value,
                        value.resolution, value.line);
    }
    for (const ParamSpec& param : spec.params) {
      const std::string name(param.name);
      // `on` is deliberately kept out of the defaulted list; leaving it unwritten is not reported
      // as a default.
      if (name != "on" && !named.contains(name)) defaulted.push_back(stage.name + "." + name);
    }
  }

  // Returns the diagnostic instead of adding it, because resolve_param_ref has to hand it back
  // while param_rules adds it at once.
  static Diagnostic unknown_param(const OperatorSpec& spec, const std::string& op,
                                  const std::string& name, std::size_t line) {
    const std::string remedy =
        spec.params.empty() ? op + " takes no parameters" : op + " takes " + parameter_names(spec);
    return diag_error("rule:param-known", op + " has no parameter `" + name + "`", remedy, line);
  }

  // Range and resolution are judged separately, so one value can break both rules. The label is
  // the start of the sentence and differs for calls, set lines and pad axes.
  void check_param_value(const std::string& label, const ParamSpec& param, double value,
                         std::optional<double> resolution, std::size_t line) {
    const std::string unit = unit_suffix(param);
    // Both limits are allowed values, and a NaN fails the test.
    if (!(param.min <= value && value <= param.max))
      error("rule:param-range",
            label + " " + number_text(value) + unit + " is outside " + number_text(param.min) + ".." +
                number_text(param.max) + unit,
            "write a value from " + number_text(param.min) + " to " + number_text(param.max), line);
    // A value without a resolution makes no claim to judge. Where the operator resolves 10,
    // writing 1200#1 is an error and 1200#10 is not.
    if (resolution && *resolution < param.resolution) {
      // Labels from operator calls end in " =", which suits the range message only; here
      // "cut.cutoff =" is cut back to "cut.cutoff".
      std::string name = label;
      while (name.ends_with(" =")) name.resize(name.size() - 2);
      error("rule:param-resolution",
            name + " is written to #" + number_text(*resolution) + unit +
                ", finer than the operator resolves (" + number_text(param.resolution) + unit +
                "): a distinction nothing makes",
            "write the resolution as #" + number_text(param.resolution) + " or coarser", line);
    }
  }

  // Tries the stage, then its operator, then the parameter, and returns the diagnostic of the
  // first that fails. The caller must add it to the report. On success the pointer leads into the
  // operator table, not into the program.
  std::variant<const ParamSpec*, Diagnostic> resolve_param_ref(std::size_t which,
                                                               const std::string& stage_name,
                                                               const std::string& param,
                                                               std::size_t line) {
    const auto found = stages_[which].first.find(stage_name);
    if (found == stages_[which].first.end())
      return diag_error("rule:stage-ref",
                        "construct `" + shown_name(program_.constructs[which].name) + "` has no stage `" +
                            stage_name + "`",
                        "name one of its stages: " + stage_list(which), line);
    const KeltraStage* stage = found->second;
    // An operator the table lacks is handled like a missing one; chain_rules has already reported
    // the unknown name by this point.
    const OperatorSpec* spec = stage->call ? kdsp::find_operator_spec(stage->call->op) : nullptr;
    if (!spec)
      return diag_error("rule:stage-ref",
                        "stage `" + stage_name + "` has no operator, so it has no `" + param + "`",
                        "give it one: stage " + stage_name + " := filter(low)", line);
    const std::size_t index = kdsp::param_index(*spec, param);
    if (index == spec->params.size()) return unknown_param(*spec, stage->call->op, param, line);
    return &spec->params[index];
  }

  // ---- pad pass ----

  void pad_rules(const KeltraPad& pad, std::unordered_set<std::string>& played) {
    // The name is recorded before it is looked up, so two pads for an unknown construct are
    // reported both as unknown and as duplicate. A duplicate pad still has its axes checked.
    if (!played.insert(pad.construct).second)
      error("rule:pad-duplicate", "construct `" + pad.construct + "` has two pads",
            "merge their axes into one pad block", pad.line);
    const auto construct = constructs_.find(pad.construct);
    if (construct == constructs_.end()) {
      error("rule:pad-construct", "there is no construct `" + pad.construct + "` for the pad to play",
            "name one of " + construct_list(), pad.line);
      // There are no stages to resolve the axes against, and no pad declaration is made.
      return;
    }
    if (pad.axes.empty())
      warning("rule:pad-empty", "the pad for `" + pad.construct + "` moves nothing",
              "map an axis: x -> stage.param from a to b", pad.line);
    // Runs parallel to kAxes: x, y, touch.
    bool mapped[3] = {false, false, false};
    static constexpr std::string_view kAxes[3] = {"x", "y", "touch"};
    for (const PadAxis& axis : pad.axes) {
      bool known = false;
      for (int i = 0; i < 3; ++i) {
        if (axis.axis == kAxes[i]) {
          // Set by the axis name alone, so an axis whose stage or parameter fails to resolve below
          // still counts as mapped.
          mapped[i] = true;
          known = true;
        }
      }
      if (!known)
        error("rule:pad-axis", "the pad has no axis `" + axis.axis + "`", "use x, y, touch", axis.line);
      // Resolved even when the axis name is unknown, so both mistakes on a line show up together.
      const auto resolved = resolve_param_ref(construct->second, axis.stage, axis.param, axis.line);
      const auto* param = std::get_if<const ParamSpec*>(&resolved);
      if (!param) {
        report_.diagnostics.push_back(std::get<Diagnostic>(resolved));
        continue;
      }
      const std::string label = axis.axis + " -> " + axis.stage + "." + axis.param;
      // A pad axis keeps only the numbers of its ends, so there is no written resolution to pass
      // on.
      check_param_value(label + " from", **param, axis.from, std::nullopt, axis.line);
      check_param_value(label + " to", **param, axis.to, std::nullopt, axis.line);
      // An exponential sweep moves by ratios, and a ratio needs two positive ends: 200 to 8000 is
      // a factor of 40, while 0 to 8000 has none.
      if (axis.exp && !(axis.from > 0 && axis.to > 0))
        error("rule:pad-exp", label + " sweeps exponentially through zero",
              "start and end above zero, or drop `exp` for a straight sweep", axis.line);
      if (axis.from == axis.to)
        warning("rule:pad-still", label + " goes from " + number_text(axis.from) + " to the same value",
                "give it two ends, or remove the line", axis.line);
    }
    // Lists the free axes in the order x, y, touch; a pad that maps x and y declares "touch".
    std::vector<std::string> unmapped;
    for (int i = 0; i < 3; ++i)
      if (!mapped[i]) unmapped.emplace_back(kAxes[i]);
    report_.declarations.push_back({"pad", pad.construct, std::move(unmapped)});
  }

  // Held by reference, so the program must outlive the checker.
  const KeltraProgram& program_;
  double render_resolution_;
  CheckReport report_;
  // By construct, in program order; the first construct of each name.
  std::vector<StageIndex> stages_;
  // Maps a name to a position that is valid in both the program's constructs and stages_. The keys
  // view the names inside the program.
  std::unordered_map<std::string_view, std::size_t> constructs_;
  std::optional<std::string> construct_list_;
};

}  // namespace

// The checker is a temporary, so its views into the program end with this call and only the moved
// report leaves it.
CheckReport check_keltra(const KeltraProgram& program, double render_resolution) {
  return KeltraChecker(program, render_resolution).run();
}

}  // namespace sorvani::keltra
