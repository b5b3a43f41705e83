#pragma once
// What a phrase is resolved against besides the graph (what the producer
// points at, what the model guesses) and what comes out: the four probes
// and their combination.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvani::tags {

// What the producer points at in the arrangement.
struct Pointer {
  std::optional<double> start;        // seconds from the song's start
  std::optional<double> end;          // seconds
  std::vector<std::string> tracks;    // session track ids
  std::vector<std::string> entities;  // entity ids
};

// One way of looking at the phrase: "pointer", "words", "time" or "model".
struct Probe {
  std::string name;
  bool invoked = false;  // it had anything to work with
  std::vector<std::string> reached;  // entity ids, in the probe's order
};

struct Determination {
  std::string state;  // "convergent", "contested" or "empty"
  std::vector<std::string> class_ids;  // convergent: the agreed entities
  std::vector<std::vector<std::string>> classes;  // contested: one per active probe
  std::vector<Probe> probes;  // always four, in the order above
  std::vector<std::string> deposited;  // words a resolution deposit added
  std::uint64_t record = 0;  // the graph's highest deposit, or the one just made
};

}  // namespace sorvani::tags
