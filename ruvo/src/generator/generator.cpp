/*
 * Draws a repeatable subset of a cell's members and writes one call record as JSON text.
 */
#include "generator/generator.h"

#include <algorithm>

#include "base/json/writer.h"

namespace ruvo::generator {

std::vector<std::uint64_t> sample_shown_members(std::span<const std::uint64_t> block, std::uint64_t limit,
                                                std::uint64_t& rng) {
  std::vector<std::uint64_t> members(block.begin(), block.end());
  const std::uint64_t size = members.size();
  // Both early returns come before the loop, so rng does not move on them.
  if (limit >= size) return members;
  if (limit == 0) return {};
  for (std::uint64_t i = 0; i < limit; ++i) {
    rng += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = rng;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    // Draws from position i onwards, so a member already placed cannot be drawn again: with size 5
    // and i 2, z % 3 adds 0 to 2 and j is 2, 3 or 4.
    const std::uint64_t j = i + z % (size - i);
    std::swap(members[i], members[j]);
  }
  members.resize(limit);
  std::sort(members.begin(), members.end());
  return members;
}

std::string serialize_generator_call(const GeneratorCall& record) {
  sorvani::json::Writer out(false);
  out.begin_object();
  out.key("call");
  out.unsigned_integer(record.call);
  out.key("seconds");
  out.f64(record.seconds);
  out.key("prompt");
  out.string(record.prompt);
  out.key("response");
  out.string(record.response);
  out.end_object();
  return out.take();
}

}  // namespace ruvo::generator
