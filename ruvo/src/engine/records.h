#pragma once
// What the engine keeps of its work: one act per thing it did (the lines of
// record.jsonl), one virtual record per generation step and one snapshot
// per pass of the loop (both copied into the report).

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"

namespace ruvo::engine {

// One act: its verb, its place in the record from 1, and its details, a
// JSON object whose members are kept in key order.
struct EngineAct {
  std::string kind;
  std::uint64_t n = 0;
  sorvani::json::Value fields;
};

// A proposal's claimed assignment against the witnessed codes.
struct ClaimCounts {
  std::uint64_t on_shell = 0;      // the claimed group was witnessed
  std::uint64_t unwitnessed = 0;   // nothing of the facet was witnessed
  std::uint64_t contradicted = 0;  // other groups were witnessed, not the claimed one

  bool operator==(const ClaimCounts&) const = default;
};

// One generation step, also one whose proposal was malformed.
struct VirtualRec {
  std::uint64_t call = 0;
  std::uint64_t block = 0;
  std::uint64_t shown = 0;
  std::string property;
  std::vector<std::string> values;
  std::vector<std::vector<std::string>> cues;
  std::string address;
  bool malformed = false;
  // Per pass of the check loop: pairs the claim certifies and the witnessed
  // cues do not, and the reverse.
  std::vector<std::array<std::uint64_t, 2>> demand;
  std::string translation;  // "quiescent", "contested", or empty when malformed
  ClaimCounts claims;
  bool committed = false;
  std::uint64_t gain = 0;
  std::map<std::string, std::string> claims_initial;  // entity key to group name
  std::map<std::string, std::string> claims_final;

  bool operator==(const VirtualRec&) const = default;
};

// The state at the top of one pass of the loop.
struct Snap {
  std::uint64_t calls = 0;
  std::uint64_t probes = 0;
  std::uint64_t facets = 0;
  double value = 0.0;
  std::uint64_t cert = 0;
  std::uint64_t open = 0;
  std::uint64_t indisc = 0;

  bool operator==(const Snap&) const = default;
};

// {"n":1,"kind":"stop","reason":"budget"}: n, kind, then the fields in key
// order, compact; no line feed.
std::string act_line(const EngineAct& act);
// Every act's line followed by "\n"; empty for no acts.
std::string record_jsonl(std::span<const EngineAct> acts);

}  // namespace ruvo::engine
