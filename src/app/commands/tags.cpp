#include "app/commands/tags.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/reader.h"
#include "base/text/text.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/project/session_file.h"
#include "records/session.h"
#include "studio/tags/build_turn.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/resolve.h"

namespace sorvani::app {
namespace {

constexpr std::size_t kConceptsShown = 25;
constexpr std::size_t kProbeTextsShown = 6;

std::string joined(const std::vector<std::string>& texts, std::string_view between,
                   std::size_t most = std::string::npos) {
  std::string line;
  for (std::size_t i = 0; i < texts.size() && i < most; ++i) {
    if (i > 0) line += between;
    line += texts[i];
  }
  return line;
}

// Padded on the right to `width` characters (not bytes); never cut.
std::string padded(std::string text, std::size_t width) {
  const std::size_t count = text::code_point_count(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

void print_lines(std::FILE* out, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

std::vector<std::string> tag_graph_lines(const Graph& graph) {
  const Stats& s = graph.stats;
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "  {}, {}, {}, {}, {}; V = {:.3f} ({} of {} certified, {} open, {} indiscernible, {}); "
      "{:.1f} s",
      text::counted(s.entities, "entity", "entities"), text::counted(s.facets, "facet"),
      text::counted(graph.values.size(), "value"), text::counted(s.triples, "triple"),
      text::counted(graph.concepts.size(), "concept"), s.value, s.certified, text::counted(s.pairs, "pair"),
      s.open, s.indiscernible, text::counted(s.cells, "cell"), s.seconds));
  if (graph.note) lines.push_back("  note: " + *graph.note);
  std::vector<const Concept*> shown;
  for (const Concept& c : graph.concepts) {
    if (c.extension.size() >= 2) shown.push_back(&c);
  }
  std::stable_sort(shown.begin(), shown.end(), [](const Concept* a, const Concept* b) {
    return a->extension.size() > b->extension.size();
  });
  if (shown.size() > kConceptsShown) shown.resize(kConceptsShown);
  for (const Concept* c : shown) {
    lines.push_back(fmt::format("  concept {} {:>4} parts", padded(joined(c->names, " / "), 40),
                                c->extension.size()));
  }
  return lines;
}

std::vector<std::string> resolution_lines(std::string_view words, const tags::Determination& d) {
  std::vector<std::string> lines;
  lines.push_back("  resolve " + json::debug_quoted(words) + ": " + d.state);
  for (const tags::Probe& probe : d.probes) {
    if (!probe.invoked) continue;
    lines.push_back("    probe " + padded(probe.name, 8) + " reached " +
                    joined(probe.reached, " ", kProbeTextsShown));
  }
  for (const std::string& id : d.class_ids) lines.push_back("    -> " + id);
  for (std::size_t i = 0; i < d.classes.size(); ++i) {
    lines.push_back(fmt::format("    class {}: {}", i, joined(d.classes[i], " ")));
  }
  return lines;
}

Status run_tags_command(const std::filesystem::path& project, const std::optional<std::string>& resolve,
                        const tags::BuildOptions& options, std::FILE* out) {
  Result<Session> session = project::load_session(project);
  if (!session) return std::move(session).error();
  const Arrangement arrangement = arrange::load_arrangement(project).value_or(Arrangement{});
  const Graph graph = [&] {
    const tags::BuildTurn turn = tags::wait_for_build_turn(project);
    Graph built = tags::build_tag_graph(project, *session, arrangement, options);
    return built;
  }();
  if (Status saved = tags::save_tag_graph(project, graph); !saved) return saved;
  print_lines(out, tag_graph_lines(graph));
  if (!resolve) return ok_status();
  const tags::Determination determination =
      tags::resolve_phrase(graph, *session, *resolve, tags::Pointer{}, {});
  print_lines(out, resolution_lines(*resolve, determination));
  return ok_status();
}

}  // namespace sorvani::app
