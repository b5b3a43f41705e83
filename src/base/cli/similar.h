#pragma once
// Near-miss suggestions for mistyped subcommands, options and values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::cli {

// Jaro similarity of two texts, compared by Unicode code point: 1 for equal
// texts, 0 when nothing matches.
double jaro(std::string_view a, std::string_view b);

// Every candidate more similar than 0.7 to `word`, least similar first (ties
// keep the candidates' order).
std::vector<std::string> similar_names(std::string_view word, const std::vector<std::string>& candidates);

// The most similar candidate above 0.7; among equals the later one.
std::optional<std::string> best_similar(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace sorvani::cli
