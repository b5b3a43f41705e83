#pragma once
// Content identifiers of tree nodes and facet values: the same node or
// value gets the same name in every run and every output, whatever order
// the run made it in. "n" or "v" and a 64-bit FNV-1a hash in 16 lower-case
// hexadecimal digits.

#include <cstdint>
#include <span>
#include <string>

namespace ruvo::generator {

// FNV-1a over the texts joined by the byte 0x1F (nothing after the last).
std::uint64_t hash_texts(std::span<const std::string> texts);
// The hash as 16 lower-case hexadecimal digits with leading zeros.
std::string hex16(std::uint64_t hash);

// Hashes "n" and the keys sorted by bytes; repetitions count.
std::string node_id(std::span<const std::string> keys);
// Hashes "v", the property and the distinct cues sorted by bytes: the name
// and the position of the value play no part.
std::string value_id(const std::string& property, std::span<const std::string> cues);

}  // namespace ruvo::generator
