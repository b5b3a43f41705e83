/*
 * Scores how alike two words are and picks the candidates close enough to suggest. jaro decodes
 * both texts to code points and compares those; similar_names runs it on each candidate and sorts
 * the survivors by score. best_similar takes the last name of that list, so it depends on the
 * ascending order.
 */
#include "base/cli/similar.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace sorvani::cli {
namespace {

// Code points of a UTF-8 text; a byte that starts no valid sequence stands
// for itself, so every text compares.
std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                         : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as its lead byte alone, which also keeps
    // text[i + k] in bounds.
    if (i + length > text.size()) length = 1;
    // The mask drops the length marker from the lead byte. For length 2 it is 0x1F, so the bytes
    // C3 A9 give 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

}  // namespace

double jaro(std::string_view a_text, std::string_view b_text) {
  std::vector<std::uint32_t> a = code_points(a_text), b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal points pair up only within this distance: a longer length of 6 gives 2. The test for
  // zero keeps the unsigned value from wrapping on one-letter texts.
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t low = i > range ? i - range : 0;
    std::size_t high = std::min(b.size(), i + range + 1);
    for (std::size_t j = low; j < high; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  // Compares the matched points of both texts in order. Both sides have equally many, so the inner
  // loop stops inside b. "martha" and "marhta" match in 6 points and differ in 2, which halves to
  // 1: (1 + 1 + 5/6) / 3 is about 0.944.
  std::size_t transpositions = 0, j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions)) / m) / 3.0;
}

std::vector<std::string> similar_names(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& candidate : candidates) {
    double score = jaro(word, candidate);
    if (score > 0.7) scored.emplace_back(score, candidate);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> names;
  for (auto& [score, name] : scored) names.push_back(std::move(name));
  return names;
}

std::optional<std::string> best_similar(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::string> names = similar_names(word, candidates);
  if (names.empty()) return std::nullopt;
  return names.back();
}

}  // namespace sorvani::cli
