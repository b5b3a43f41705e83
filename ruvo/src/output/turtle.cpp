/*
 * Renders a report as one Turtle document with quoted triples. render_graph_turtle writes two
 * comment lines and the prefixes, then facets with their values, entities, triples, indiscernible
 * pairs and concepts, each part appended to the same string. Entity keys become IRIs through
 * entity_iri and free text becomes literals through turtle_literal, so the sections themselves do
 * no escaping. The report supplies the statements, while the reading order adds only rank and
 * lesson to triples it knows by tid.
 */
#include <cstdio>
#include <unordered_map>

#include "output/output.h"
#include "reading/reading.h"
#include "text/controls.h"

namespace ruvo::output {
namespace {

// The host of the tool's own vocabulary.
constexpr std::string_view kVocabulary = "https://sorvani.studio/ruvo/vocab#";

// <prefix + text>, every byte of the text outside A-Z a-z 0-9 - . / _ ~
// percent-encoded: no byte an IRI forbids (space, controls, < > " { } | ^
// ` and the backslash) can end the IRI early or reach the reader raw.
std::string urn_iri(std::string_view prefix, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<" + std::string(prefix);
  // Read as unsigned so that bytes from 0x80 up give table indexes 0 to 15 below; a negative char
  // would index outside the table.
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // A space becomes %20 and the two UTF-8 bytes C3 A9 become %C3%A9. The percent sign is
      // encoded too, as %25, so two different texts never share an IRI.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  out.push_back('>');
  return out;
}

// Always four digits after the point, so 0.5 is written 0.5000.
std::string fixed4(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

// Commas form a Turtle object list, several objects under one predicate. An empty list gives an
// empty string, which is not valid after a predicate, so callers test for that first.
std::string joined_literals(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += turtle_literal(texts[i]);
  }
  return out;
}

std::string joined_values(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += "val:" + ids[i];
  }
  return out;
}

// Each facet is one statement that names its values, followed by one statement per value pointing
// back to the facet. The values are named before they are described, which Turtle allows because
// statement order carries no meaning.
void facets_section(const report::Report& report, std::string& out) {
  for (const report::FacetOut& facet : report.facets) {
    std::vector<std::string> ids;
    for (const report::ValueOut& value : facet.values) ids.push_back(value.id);
    out += "fac:" + facet.id + " a ruv:Facet ; rdfs:label " + turtle_literal(facet.property) +
           " ; ruv:proposedForCellOf " + std::to_string(facet.block) + " ; ruv:certifiedGain " +
           std::to_string(facet.gain);
    // A facet without values (only from a report made elsewhere) keeps its
    // statement well-formed by leaving the predicate out.
    if (!ids.empty()) out += " ;\n    ruv:hasValue " + joined_values(ids);
    out += " .\n";
    for (const report::ValueOut& value : facet.values) {
      out += "val:" + value.id + " a ruv:Value ; ruv:ofFacet fac:" + facet.id + " ; skos:prefLabel " +
             turtle_literal(value.name);
      // A value without cues leaves the predicate out, since Turtle requires at least one object
      // after it.
      if (!value.cues.empty()) out += " ; ruv:cue " + joined_literals(value.cues);
      out += " .\n";
    }
  }
}

// Writes each triple twice: once as a plain statement, then quoted between << and >> to carry its
// channel, cue, id and rank. Both are needed, because quoting a triple does not assert it.
void triples_section(const report::Report& report, const reading::ReadingOrder& order, std::string& out) {
  // Keys and pointers refer into order.triples without copying, so the order must stay unchanged
  // while this map is in use. If two entries share a tid, the later one wins.
  std::unordered_map<std::string_view, const reading::ReadingTriple*> ranks;
  for (const reading::ReadingTriple& triple : order.triples) ranks[triple.tid] = &triple;
  for (const report::Triple& triple : report.triples) {
    // Built once so that the asserted and the quoted form are the same text and denote the same
    // triple.
    const std::string statement = entity_iri(triple.entity) + " ruv:carries val:" + triple.value_id;
    out += statement + " .\n";
    out += "<< " + statement + " >> ruv:witnessedIn ruv:" + triple.channel + " ; ruv:cue " +
           turtle_literal(triple.cue);
    if (!triple.tid.empty()) out += " ;\n    ruv:tripleId " + turtle_literal(triple.tid);
    // A triple missing from the reading order is still written, only without a rank or lesson.
    if (const auto found = ranks.find(triple.tid); found != ranks.end()) {
      out += " ; ruv:readingRank " + std::to_string(found->second->rank);
      if (found->second->lesson) out += " ; ruv:lesson " + urn_iri("urn:ruvo:node:", *found->second->lesson);
    }
    out += " .\n";
  }
}

void cells_section(const report::Report& report, std::string& out) {
  for (const std::vector<std::string>& cell : report.cells) {
    for (const std::string& a : cell) {
      for (const std::string& b : cell) {
        // Comparing the keys picks one direction per pair and drops pairs of a key with itself,
        // whatever the order within the cell. Four distinct keys give 6 statements, so the output
        // grows with the square of the cell size.
        if (a < b) out += entity_iri(a) + " ruv:indiscernibleFrom " + entity_iri(b) + " .\n";
      }
    }
  }
}

void concepts_section(const report::Report& report, std::string& out) {
  for (const report::ConceptOut& concept_out : report.concepts) {
    out += "con:" + concept_out.id + " a skos:Concept";
    for (std::size_t i = 0; i < concept_out.names.size(); ++i) {
      // SKOS allows one preferred label per language, so only the first name gets prefLabel and
      // the others become altLabel. The order of names therefore matters.
      out += (i == 0 ? " ; skos:prefLabel " : " ; skos:altLabel ") + turtle_literal(concept_out.names[i]);
    }
    out += " ;\n    ";
    // The separator goes after the optional part, not before it: extensionSize follows in either
    // case, so the semicolon written above is never left without a predicate.
    if (!concept_out.values.empty()) out += "ruv:realisedBy " + joined_values(concept_out.values) + " ; ";
    out += "ruv:extensionSize " + std::to_string(concept_out.extension.size());
    for (const std::string& broader : concept_out.broader) out += " ; skos:broader con:" + broader;
    out += " .\n";
  }
}

}  // namespace

std::string entity_iri(std::string_view key) { return urn_iri("urn:ruvo:entity:", key); }

// Produces the short form in single double quotes, in which a raw line break, quote or backslash
// would end or corrupt the string; those are escaped by name in the switch.
std::string turtle_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Turtle takes the other control characters raw; escaped, the file
        // stays readable on a terminal.
        if (const auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7f) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Builds the reading order just for this call; a caller that also writes the order elsewhere
// should build it once and use the other form.
std::string render_graph_turtle(const report::Report& report) {
  return render_graph_turtle(report, reading::build_reading_order(report));
}

std::string render_graph_turtle(const report::Report& report, const reading::ReadingOrder& order) {
  std::string out;
  // Only a guess from the number of triples: a wrong one costs memory or reallocation, never
  // output.
  out.reserve(report::output_bytes_guess(report.triples.size(), 320));
  // A comment ends at a line break: one inside the target's path or the
  // model's name would turn the rest of it into statements.
  out += "# ruvo " + report.version + " graph of " + text::escape_controls(report.target) + " (" +
         std::to_string(report.n) + " entities, unit " + report.unit + ")\n";
  out += "# V = " + fixed4(report.value) + ": " + std::to_string(report.certified) + " certified, " +
         std::to_string(report.open) + " open, " + std::to_string(report.indiscernible) + " indiscernible of " +
         std::to_string(report.pairs) + " pairs; generator " + text::escape_controls(report.generator) + "\n";
  // Turtle needs a prefix declared before its first use, so these lines must stay ahead of all
  // sections.
  out += "@prefix ruv: <" + std::string(kVocabulary) + "> .\n";
  out += "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  out += "@prefix skos: <http://www.w3.org/2004/02/skos/core#> .\n";
  out += "@prefix fac: <urn:ruvo:facet:> .\n";
  out += "@prefix val: <urn:ruvo:value:> .\n";
  out += "@prefix con: <urn:ruvo:concept:> .\n";
  out += "\n";
  facets_section(report, out);
  out += "\n";
  for (const report::EntityOut& entity : report.entities) {
    out += entity_iri(entity.key) + " a ruv:Entity ; rdfs:label " + turtle_literal(entity.key) + " ; ruv:status " +
           turtle_literal(entity.status) + " .\n";
  }
  out += "\n";
  triples_section(report, order, out);
  out += "\n";
  cells_section(report, out);
  out += "\n";
  concepts_section(report, out);
  return out;
}

}  // namespace ruvo::output
