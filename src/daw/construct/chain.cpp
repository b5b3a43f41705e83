/*
 * Turns the text of a Keltra program into a chain of operator stages ready to render, with set
 * points that refer to those stages by index. Loading from a set's folder checks the name,
 * confines the path and reads the text, then takes the same route as text passed in directly:
 * parse, pick a construct, build its chain, shift its bars. Each step that fails ends the work
 * with a message for the user.
 */
#include "daw/construct/chain.h"

#include <algorithm>
#include <variant>

#include "base/fs/fs.h"

namespace sorvani::construct {
namespace {

// Programs are small; a larger file is not one.
constexpr std::uint64_t kMaxProgramBytes = 4u << 20;

// Only the first word counts, and one that is not known falls back to 0 without an error: {"band",
// "high"} gives 2.
std::uint8_t filter_mode(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  if (words.front() == "high") return 1;
  if (words.front() == "band") return 2;
  return 0;
}

bool has_operator_stage(const keltra::KeltraConstruct& construct) {
  return std::any_of(construct.stages.begin(), construct.stages.end(),
                     [](const keltra::KeltraStage& stage) { return stage.call.has_value(); });
}

// Only a plain relative name: no root, no drive, no "..".
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  // Whole path parts are compared, so "a..b" passes while "a/../b" does not.
  for (const auto& part : Path(std::string(name))) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

// `stages` and `stage_names` grow together, so one index serves both; the set points depend on
// this.
Result<ConstructChain> build_construct_chain(const keltra::KeltraConstruct& construct) {
  ConstructChain chain;
  for (const keltra::KeltraStage& stage : construct.stages) {
    // Stages without a call take no index: if only the second of two stages has one, it becomes
    // stage 0.
    if (!stage.call) continue;
    const keltra::OperatorCall& call = *stage.call;
    const kdsp::OperatorSpec* spec = kdsp::find_operator_spec(call.op);
    if (!spec) return fail("there is no operator `" + call.op + "`");
    // Parameters the call leaves out keep these initial values.
    kdsp::OperatorStage setting = kdsp::initial_param_values(*spec);
    setting.mode = filter_mode(call.words);
    for (const keltra::ParamValue& param : call.params) {
      const std::size_t index = kdsp::param_index(*spec, param.name);
      // An index at or past the end means the name was not found.
      if (index >= spec->params.size())
        return fail(std::string(spec->name) + " has no parameter `" + param.name + "`");
      setting.values[index] = param.value;
    }
    chain.stages.push_back(setting);
    chain.stage_names.push_back(stage.name);
  }
  if (chain.stages.empty())
    return fail("`" + construct.name + "` has no operator to render: write stage x := op(...)");
  if (chain.stages.size() > kMostConstructStages) {
    return fail("a construct holds at most " + std::to_string(kMostConstructStages) + " operator stages, and `" +
                construct.name + "` holds " + std::to_string(chain.stages.size()) + ": remove some of them");
  }
  for (const keltra::SetPoint& line : construct.set_points) {
    // If names repeat, the first match gets the point. A point whose stage or parameter is not in
    // the chain is skipped, whereas an unknown parameter in a call fails the build.
    const auto named = std::find(chain.stage_names.begin(), chain.stage_names.end(), line.stage);
    if (named == chain.stage_names.end()) continue;
    const std::size_t stage = std::size_t(named - chain.stage_names.begin());
    const std::size_t param = kdsp::param_index(*chain.stages[stage].spec, line.param);
    if (param >= chain.stages[stage].spec->params.size()) continue;
    chain.points.push_back({line.bar, stage, param, line.value});
  }
  return chain;
}

Result<ConstructChain> load_set_keltra_program(const Path& set_folder, std::string_view name) {
  if (!stays_inside(name)) return fail("name a file inside the set's folder");
  fs::ConfineOptions hidden_too;
  hidden_too.allow_hidden = true;
  auto path = fs::confine(set_folder, name, hidden_too);
  if (!path) return fail("name a file inside the set's folder");
  auto text = fs::read_text_file(path.value(), kMaxProgramBytes);
  if (!text) return fail("there is no such file in the set's folder");
  return keltra_program_chain(text.value());
}

Result<ConstructChain> keltra_program_chain(std::string_view text) {
  const keltra::KeltraParse parsed = keltra::parse_keltra(text);
  if (const auto* finding = std::get_if<Diagnostic>(&parsed))
    return fail("line " + std::to_string(finding->line) + ": " + finding->message);
  const keltra::KeltraProgram& program = std::get<keltra::KeltraProgram>(parsed);
  // Later constructs are ignored, even when this one fails to build.
  const auto construct = std::find_if(program.constructs.begin(), program.constructs.end(),
                                      has_operator_stage);
  if (construct == program.constructs.end()) return fail("it has no construct with an operator stage");
  auto chain = build_construct_chain(*construct);
  if (!chain) return chain;
  // Bars become offsets from the construct's start: if it begins at bar 9, a point at bar 13 moves
  // to 4. Without a bar range, counting starts at bar 1, which becomes 0.
  const double first = construct->bars ? construct->bars->first : 1;
  for (ChainPoint& point : chain.value().points) point.bar -= first;
  return chain;
}

}  // namespace sorvani::construct
