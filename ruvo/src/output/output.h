#pragma once
// The output folder of a run and the understanding graph written into it.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "engine/state.h"
#include "reading/reading.h"
#include "report/report.h"

namespace ruvo::output {

// Creates the folder (and any missing folder above it) and writes, in this
// order, report.json, graph.ttls, reading.json, record.jsonl and
// generator.jsonl. Each file is replaced whole through a temporary file, so
// a failed write leaves the previous file, never a half-written one; the
// first failure stops the rest.
sorvani::Status write_outputs(const std::filesystem::path& folder, const report::Report& report,
                              const engine::EngineState& state);

// The run's understanding as Turtle with quoted triples; the second form
// takes the report's reading order when the caller has built it already.
std::string render_graph_turtle(const report::Report& report);
std::string render_graph_turtle(const report::Report& report, const reading::ReadingOrder& order);

// <urn:ruvo:entity:...> with every byte outside A-Z a-z 0-9 - . / _ ~
// percent-encoded.
std::string entity_iri(std::string_view key);
// A quoted Turtle string.
std::string turtle_literal(std::string_view text);

}  // namespace ruvo::output
