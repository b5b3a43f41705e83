/*
 * Builds each console view as one string from a finished report, and finds the entity that a typed
 * key names. The entity and pair views take indices into report.entities, as match_entity_key
 * returns them, and use the same index into each facet's sets. A set bit leads to a value's name
 * through facet.values, and to its cue through a table made from the report's triples. Texts go
 * into the output as they stand, so a caller that writes to a terminal runs the report through
 * shown_on_terminal first.
 */
#include "report/views.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <unordered_map>

#include "base/text/text.h"
#include "report/value_sets.h"
#include "text/controls.h"
#include "text/words.h"

namespace ruvo::report {
namespace {

constexpr std::size_t kAmbiguousShown = 8;
constexpr std::size_t kCuesShown = 6;
// Counted in code points, with the "~" of a shortened property included.
constexpr std::size_t kPropertyWidth = 28;

// The standard library has no hash for pairs. The first hash is multiplied by 31 before the XOR,
// so swapping the two strings normally gives another hash.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>{}(p.first) * 31 ^ std::hash<std::string>{}(p.second);
  }
};
// (facet id, value id) to (channel, cue): which cue witnessed a value.
using WitnessTable = std::unordered_map<std::pair<std::string, std::string>, std::pair<std::string, std::string>, PairHash>;

WitnessTable build_witness_table(const Report& report, const std::string& key) {
  WitnessTable table;
  for (const Triple& t : report.triples) {
    // When several triples witness the same value for this entity, the last one in report order
    // replaces the others, so a view shows one cue per value.
    if (t.entity == key) table[{t.facet, t.value_id}] = {t.channel, t.cue};
  }
  return table;
}

// Rounds to three decimals, so 0.98765 becomes "0.988". snprintf cuts a text longer than 63
// characters instead of writing past the buffer.
std::string fixed3(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

std::string padded(std::string text, std::size_t width) {
  // The width is in code points, because counting bytes would pad a non-ASCII name too little and
  // shift its column. A text already at or over the width comes back uncut.
  const std::size_t length = sorvani::text::code_point_count(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

std::string shown_property(const std::string& property) {
  if (sorvani::text::code_point_count(property) <= kPropertyWidth) return property;
  // 27 code points and the "~" make 28, so a shortened property fills its column exactly and
  // padded adds nothing.
  return ruvo::text::first_chars(property, kPropertyWidth - 1) + "~";
}

std::uint64_t mask_of(const FacetOut& facet, std::size_t entity) {
  // An entity beyond the end of the sets counts as having no value, which the views report as
  // undetermined.
  return entity < facet.sets.size() ? facet.sets[entity] : 0;
}

std::string value_names_of_mask(const FacetOut& facet, std::uint64_t mask) {
  std::vector<std::string> names;
  for (std::size_t v = 0; v < facet.values.size(); ++v) {
    // An entity may carry several values of one facet: mask 0b101 gives the names of values 0 and
    // 2 joined by " & ". Values from index 64 on have no bit and are passed over.
    if (has_bit(mask, v)) names.push_back(facet.values[v].name);
  }
  return joined(names, " & ");
}

// Index v must be below facet.values.size(). The lookup uses the facet id and value id, not the
// printed name, and yields nothing if no triple witnessed the value for the table's entity.
std::optional<std::string> describe_facet_difference(const WitnessTable& table, const FacetOut& facet, std::size_t v) {
  const auto found = table.find({facet.id, facet.values[v].id});
  if (found == table.end()) return std::nullopt;
  return "\"" + found->second.second + "\" in " + found->second.first;
}

std::string witnesses_of_mask(const FacetOut& facet, std::uint64_t mask, const WitnessTable& table) {
  std::vector<std::string> texts;
  for (std::size_t v = 0; v < facet.values.size(); ++v) {
    if (!has_bit(mask, v)) continue;
    // Values without a witness are left out, so this list can be shorter than the one from
    // value_names_of_mask, or empty.
    if (auto text = describe_facet_difference(table, facet, v)) texts.push_back(std::move(*text));
  }
  return joined(texts, ", ");
}

// Indices come back in report order. An empty key is a suffix and a substring of every key, so it
// matches all entities.
std::vector<std::size_t> matching(const Report& report, const std::string& key, bool suffix) {
  std::vector<std::size_t> found;
  for (std::size_t e = 0; e < report.entities.size(); ++e) {
    const std::string& candidate = report.entities[e].key;
    const bool hit = suffix ? candidate.ends_with(key) : candidate.find(key) != std::string::npos;
    if (hit) found.push_back(e);
  }
  return found;
}

// Calls `visit` on every text of the report (const or not), map keys
// included: the views may print any of them.
template <class R, class F>
void visit_texts(R& report, F&& visit) {
  auto each = [&](auto& texts) {
    for (auto& text : texts) visit(text);
  };
  auto optional = [&](auto& text) {
    if (text) visit(*text);
  };
  auto keyed = [&](auto& map) {
    if constexpr (std::is_const_v<R>) {
      for (const auto& [key, text] : map) visit(key), visit(text);
    } else {
      // Map keys cannot be changed in place, so the visited pairs go into a new map that then
      // replaces the old one. Two keys can become equal, such as one with a real ESC and one with
      // the four characters \x1b; the text visited last then stays.
      std::remove_reference_t<decltype(map)> visited;
      for (auto& [key, text] : map) {
        std::string shown_key = key;
        visit(shown_key);
        visit(text);
        visited.insert_or_assign(std::move(shown_key), std::move(text));
      }
      map = std::move(visited);
    }
  };
  // A text field added to the report must be visited in this function too, or a view printing it
  // would send its control characters to the terminal unescaped. The braced list needs its
  // pointers to share one type.
  for (auto* text : {&report.tool, &report.version, &report.target, &report.unit, &report.generator, &report.stop}) {
    visit(*text);
  }
  for (auto& source : report.sources) visit(source.rev), visit(source.commit);
  for (auto& entity : report.entities) {
    visit(entity.key), each(entity.channels), each(entity.read), visit(entity.status), each(entity.revs);
    visit(entity.snippet);
  }
  for (auto& cell : report.cells) each(cell);
  for (auto& facet : report.facets) {
    visit(facet.id), visit(facet.property), visit(facet.address);
    for (auto& value : facet.values) visit(value.id), visit(value.vid), visit(value.name), each(value.cues);
  }
  for (auto& t : report.triples) {
    visit(t.tid), visit(t.vid), visit(t.entity), visit(t.facet), visit(t.value), visit(t.value_id);
    visit(t.channel), visit(t.cue);
  }
  for (auto& node : report.tree.nodes) {
    visit(node.nid), optional(node.parent), each(node.members), optional(node.facet), each(node.children);
  }
  // The names are changed where they stand, so ablation must remain a sequence of pairs; a map's
  // const keys would not compile here.
  for (auto& [name, value] : report.ablation) visit(name);
  for (auto& concept_out : report.concepts) {
    visit(concept_out.id), each(concept_out.names), each(concept_out.values), each(concept_out.extension);
    each(concept_out.broader);
  }
  for (auto& act : report.virtual_acts) {
    visit(act.property), each(act.values), visit(act.address), visit(act.translation);
    for (auto& cues : act.cues) each(cues);
    keyed(act.claims_initial), keyed(act.claims_final);
  }
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // This test may say yes too often but must not miss a byte that escape_controls would act on.
    // U+00A9 is C2 A9 and counts as a hit, which costs a needless copy with the same text.
    return byte < 0x20 || byte == 0x7f || byte == 0xc2;  // 0xc2 leads U+0080..U+00BF, C1 among them
  });
}

}  // namespace

std::optional<Report> shown_on_terminal(const Report& report) {
  bool any = false;
  // The first pass only reads, so a report without control characters is not copied. Once one text
  // has hit, the || skips the scan of the rest.
  visit_texts(report, [&](const std::string& text) { any = any || has_control(text); });
  if (!any) return std::nullopt;
  Report shown = report;
  visit_texts(shown, [](std::string& text) { text = text::escape_controls(text); });
  return shown;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    // The separator goes before each item but the first, so a list cut by the limit has no
    // trailing separator. Nothing in the result marks the cut.
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string plain_decimal(double value) {
  // In fixed notation a double's shortest text needs at most about 330 characters: the largest has
  // 309 digits, and the tiniest have over 300 zeros after the point. The 400 bytes therefore
  // suffice and done.ec needs no check.
  char buffer[400];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, done.ptr);
}

std::string duration_text(double seconds) {
  // NaN and negative input become 0, since converting them to an unsigned integer could be
  // undefined. Rounding comes before the split into minutes, so 59.6 gives 60 and "1m00s", not
  // "60s".
  const double rounded = std::isnan(seconds) || seconds < 0 ? 0.0 : std::round(seconds);
  const auto whole = static_cast<std::uint64_t>(rounded);
  if (whole < 60) return std::to_string(whole) + "s";
  char tail[8];
  std::snprintf(tail, sizeof tail, "%02llu", static_cast<unsigned long long>(whole % 60));
  // Minutes are not split into hours: 3725 seconds give "62m05s".
  return std::to_string(whole / 60) + "m" + tail + "s";
}

sorvani::Result<std::size_t> match_entity_key(const Report& report, const std::string& typed) {
  std::string key = typed;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  // The exact match goes first so that a key which also ends another one can still be chosen: with
  // "a/b" and "x/a/b" present, typing "a/b" takes the first.
  for (std::size_t e = 0; e < report.entities.size(); ++e) {
    if (report.entities[e].key == key) return e;
  }
  // Several suffix hits end the search at once. Each of them contains the key too, so the
  // substring pass could not narrow them down.
  for (bool suffix : {true, false}) {
    const std::vector<std::size_t> found = matching(report, key, suffix);
    if (found.size() == 1) return found.front();
    if (found.size() > 1) {
      std::vector<std::string> keys;
      // The message lists at most eight keys and does not say that more matched.
      for (std::size_t i = 0; i < found.size() && i < kAmbiguousShown; ++i) keys.push_back(report.entities[found[i]].key);
      return sorvani::fail(typed + " is ambiguous: " + joined(keys, ", "));
    }
  }
  return sorvani::fail("no entity matches " + typed);
}

std::string print_report_summary(const Report& report, const std::optional<std::string>& folder) {
  std::size_t in_cells = 0;
  for (const auto& cell : report.cells) in_cells += cell.size();
  std::size_t undeterminable = 0;
  // The comparison adds 0 or 1, so this counts entities that have such pairs, not the pairs.
  for (const EntityOut& entity : report.entities) undeterminable += entity.undeterminable_pairs != 0;
  const auto n = [](std::uint64_t v) { return std::to_string(v); };

  std::string out = "ruvo " + report.version + "  " + report.target + "  (unit " + report.unit + ", generator " +
                    report.generator + ", theta " + plain_decimal(report.params.theta) + ")\n";
  out += "  entities      " + n(report.n) + " (" + n(report.files_skipped) + " files skipped, " +
         n(report.entities_dropped) + " unreadable)\n";
  out += "  value V       " + fixed3(report.value) + "   " + n(report.certified) + " certified / " + n(report.open) +
         " open / " + n(report.indiscernible) + " indiscernible of " + n(report.pairs) + " pairs\n";
  out += "  entities      " + n(report.individuated) + " individuated, " + n(report.resolved) + " resolved, " +
         n(in_cells) + " in cells; " + n(undeterminable) + " with undeterminable pairs\n";
  out += "  facets        " + n(report.proposals.committed) + " committed, " + n(report.proposals.inert) + " inert, " +
         n(report.proposals.malformed) + " malformed  (" + n(report.calls) + " calls, " + n(report.probes) +
         " probes, " + duration_text(report.seconds) + "; stop: " + report.stop + ")\n";
  out += "  claims        " + n(report.claims.on_shell) + " on-shell, " + n(report.claims.unwitnessed) +
         " unwitnessed, " + n(report.claims.contradicted) + " contradicted  (translations " +
         n(report.translations.quiescent) + " quiescent, " + n(report.translations.contested) + " contested)\n";
  out += "  recursion     " + n(report.tree.internal) + " internal nodes: " + n(report.tree.satisfied) +
         " satisfied, " + n(report.tree.feasible) + " feasible, " + n(report.tree.infeasible) + " infeasible; depth " +
         n(report.tree.depth) + "\n";
  if (!report.ablation.empty()) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : report.ablation) entries.push_back(name + " " + fixed3(value));
    out += "  channels      " + joined(entries, " -> ") + "\n";
  }
  out += "  name-like     " + n(report.singular.singular) + " of " + n(report.singular.cues) +
         " cues occur in one entity only; " + n(report.singular.triples_only_singular) +
         " triples rest on them alone; without them V = " + fixed3(report.singular.value_without) + "\n";
  out += "  graph         " + n(report.triples.size()) + " witnessed triples, " + n(report.concepts.size()) +
         " concepts\n";
  if (!report.cells.empty()) {
    out += "\ncells (indiscernible at this receiver):\n";
    for (const auto& cell : report.cells) out += "  " + joined(cell, "  |  ") + "\n";
  }
  if (!report.facets.empty()) {
    out += "\nfacets, in commit order:\n";
    for (const FacetOut& facet : report.facets) {
      out += "  " + padded(facet.id, 4) + " " + facet.property + "  [cell of " + n(facet.block) + ", +" +
             n(facet.gain) + " pairs]\n";
      for (const ValueOut& value : facet.values) {
        // The count is of carriers, while the cue list stops after six without a mark.
        out += "         " + value.name + " x" + n(value.carriers) + ": " + joined(value.cues, ", ", kCuesShown) + "\n";
      }
    }
  }
  if (folder) {
    // This names the files but writes nothing; the caller passes a folder once they are there.
    out += "\nwritten: " + *folder + "  (report.json, reading.json, graph.ttls, record.jsonl, generator.jsonl)\n";
  }
  return out;
}

std::string print_entity_view(const Report& report, std::size_t e) {
  // The index is not checked, so e must be below report.entities.size().
  const EntityOut& entity = report.entities[e];
  std::string out = entity.key + "  " + entity.status + "  (" + std::to_string(entity.open_pairs) + " open pairs, " +
                    std::to_string(entity.undeterminable_pairs) + " undeterminable, indiscernible from " +
                    std::to_string(entity.indiscernible_from) + ")\n";
  out += "  channels read: " + joined(entity.read, ", ") + " of " + joined(entity.channels, ", ") + "\n";
  // The table is looked up by key text. It also works on an escaped copy, because entity keys and
  // the triples' entity fields are escaped alike.
  const WitnessTable table = build_witness_table(report, entity.key);
  for (const FacetOut& facet : report.facets) {
    const std::uint64_t mask = mask_of(facet, e);
    const std::string head = "  " + padded(facet.id, 4) + " " + padded(shown_property(facet.property), kPropertyWidth);
    if (mask == 0) {
      out += head + " undetermined\n";
      continue;
    }
    // Each value carried gets its own line with the facet's head repeated. A value without a
    // witness still appears, with cue and channel empty.
    for (std::size_t v = 0; v < facet.values.size(); ++v) {
      if (!has_bit(mask, v)) continue;
      std::string channel, cue;
      if (const auto found = table.find({facet.id, facet.values[v].id}); found != table.end()) {
        channel = found->second.first;
        cue = found->second.second;
      }
      out += head + " " + facet.values[v].name + "   (cue \"" + cue + "\" in " + channel + ")\n";
    }
  }
  for (const auto& cell : report.cells) {
    if (std::find(cell.begin(), cell.end(), entity.key) == cell.end()) continue;
    std::vector<std::string> others;
    for (const std::string& key : cell) {
      if (key != entity.key) others.push_back(key);
    }
    out += "  indiscernible from: " + joined(others, ", ") + "\n";
    // The view shows the first cell that holds the key and looks no further.
    break;
  }
  return out;
}

std::string print_pair_view(const Report& report, std::size_t a, std::size_t b) {
  const EntityOut& ea = report.entities[a];
  const EntityOut& eb = report.entities[b];
  const WitnessTable ta = build_witness_table(report, ea.key);
  const WitnessTable tb = build_witness_table(report, eb.key);
  std::vector<std::string> share, differ, undetermined;
  for (const FacetOut& facet : report.facets) {
    const std::uint64_t ma = mask_of(facet, a), mb = mask_of(facet, b);
    // A facet undetermined on both sides says nothing about the pair and is not shown.
    if (ma == 0 && mb == 0) continue;
    if (ma == mb) {
      share.push_back(facet.property + " = " + value_names_of_mask(facet, ma));
    } else if (ma != 0 && mb != 0) {
      // Two non-empty sets that are not equal count as a difference even if they overlap: 0b011
      // against 0b010 lands here although both hold value 1.
      differ.push_back("  " + facet.id + " " + facet.property + ": " + value_names_of_mask(facet, ma) + " (" +
                       witnesses_of_mask(facet, ma, ta) + ")  vs  " + value_names_of_mask(facet, mb) + " (" +
                       witnesses_of_mask(facet, mb, tb) + ")");
    } else {
      // Exactly one mask is non-zero here; d is the entity that has it and u the one without.
      const EntityOut& d = ma != 0 ? ea : eb;
      const EntityOut& u = ma != 0 ? eb : ea;
      // The reason compares how many channels were read with how many exist, not which ones.
      const std::string reason = u.read.size() < u.channels.size() ? "unread channels remain" : "nothing left to read";
      undetermined.push_back("  " + facet.id + " " + facet.property + ": " + d.key + " carries " +
                             value_names_of_mask(facet, ma != 0 ? ma : mb) + "; " + u.key + " undetermined (" +
                             reason + ")");
    }
  }
  // One witnessed difference decides the verdict, whatever else is open. A pair with no facet
  // determined on either side ends as "indiscernible", as does an entity compared with itself.
  const std::string verdict = !differ.empty() ? "certified different" : !undetermined.empty() ? "open" : "indiscernible";
  std::string out = ea.key + "  vs  " + eb.key + ": " + verdict + "\n";
  if (!differ.empty()) out += "witnessed to differ on:\n" + joined(differ, "\n") + "\n";
  if (!undetermined.empty()) out += "differ where one side is undetermined:\n" + joined(undetermined, "\n") + "\n";
  if (!share.empty()) out += "share: " + joined(share, "; ") + "\n";
  return out;
}

std::string print_concepts_view(const Report& report) {
  std::string out = std::to_string(report.concepts.size()) +
                    " concepts (value distinctions with the same carriers), largest first:\n";
  // Nothing is sorted here: the "largest first" of the heading relies on the order in which the
  // report holds its concepts.
  for (const ConceptOut& c : report.concepts) {
    out += "  " + padded(c.id, 5) + " x" + padded(std::to_string(c.extension.size()), 4) + " " + joined(c.names, " = ");
    if (!c.broader.empty()) out += "  < " + joined(c.broader, ", ");
    out += "\n";
  }
  return out;
}

}  // namespace ruvo::report
