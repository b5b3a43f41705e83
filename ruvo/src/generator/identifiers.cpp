/*
 * Names nodes and values by hashing a list of texts: each id function puts its tag first, sorts
 * what follows and passes the list through hash_texts and hex16.
 */
#include "generator/identifiers.h"

#include <algorithm>
#include <vector>

namespace ruvo::generator {
namespace {

constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;
constexpr unsigned char kSeparator = 0x1F;

}  // namespace

std::uint64_t hash_texts(std::span<const std::string> texts) {
  std::uint64_t h = kOffsetBasis;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    // Without the separator, "ab", "c" and "a", "bc" would feed the same bytes.
    if (t > 0) h = (h ^ kSeparator) * kPrime;
    for (unsigned char byte : texts[t]) h = (h ^ byte) * kPrime;
  }
  return h;
}

std::string hex16(std::uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills from the right, lowest four bits first: 0x1f ends in "1f" after fourteen zeros.
  for (int at = 15; at >= 0; --at, hash >>= 4) text[at] = kDigits[hash & 0xf];
  return text;
}

std::string node_id(std::span<const std::string> keys) {
  std::vector<std::string> texts{"n"};
  texts.insert(texts.end(), keys.begin(), keys.end());
  // The tag stays in front, outside the sort.
  std::sort(texts.begin() + 1, texts.end());
  return "n" + hex16(hash_texts(texts));
}

std::string value_id(const std::string& property, std::span<const std::string> cues) {
  std::vector<std::string> sorted(cues.begin(), cues.end());
  std::sort(sorted.begin(), sorted.end());
  // unique drops only equal neighbours, so the sort must come first.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::string> texts{"v", property};
  texts.insert(texts.end(), sorted.begin(), sorted.end());
  return "v" + hex16(hash_texts(texts));
}

}  // namespace ruvo::generator
