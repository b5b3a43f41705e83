/*
 * Maps three engine record types to JSON through compile-time tables that pair a member's name
 * with a pointer to it, for the generic record code to write and read by.
 */
#pragma once
// The JSON forms of the engine's records inside report.json: members in the
// order of the records, read back by name in any order (unknown members
// skipped) or by position from an array.

#include <tuple>

#include "base/json/record.h"
#include "engine/records.h"

namespace sorvani::json {

template <>
struct Record<ruvo::engine::ClaimCounts> {
  using T = ruvo::engine::ClaimCounts;
  static constexpr std::string_view name = "ClaimCounts";
  // An array is read by position, so reordering these entries or inserting one before the end
  // changes what an array already written means.
  static constexpr auto fields = Fields{field("on_shell", &T::on_shell, usize), field("unwitnessed", &T::unwitnessed, usize),
                                        field("contradicted", &T::contradicted, usize)};
};

template <>
struct Record<ruvo::engine::VirtualRec> {
  using T = ruvo::engine::VirtualRec;
  static constexpr std::string_view name = "VirtualRec";
  // The claims entry nests the ClaimCounts form from above, so that specialization has to stand
  // before this type is first converted.
  static constexpr auto fields = Fields{
      field("call", &T::call, usize),
      field("block", &T::block, usize),
      field("shown", &T::shown, usize),
      field("property", &T::property),
      field("values", &T::values),
      field("cues", &T::cues),
      field("address", &T::address),
      field("malformed", &T::malformed),
      field("demand", &T::demand),
      field("translation", &T::translation),
      field("claims", &T::claims),
      field("committed", &T::committed),
      field("gain", &T::gain, usize),
      field("claims_initial", &T::claims_initial),
      field("claims_final", &T::claims_final)};
};

template <>
struct Record<ruvo::engine::Snap> {
  using T = ruvo::engine::Snap;
  static constexpr std::string_view name = "Snap";
  // The value entry is a double and goes without usize, which the integer counters carry.
  static constexpr auto fields =
      Fields{field("calls", &T::calls, usize), field("probes", &T::probes, usize), field("facets", &T::facets, usize),
                 field("value", &T::value), field("cert", &T::cert, usize),   field("open", &T::open, usize),
                 field("indisc", &T::indisc, usize)};
};

}  // namespace sorvani::json
