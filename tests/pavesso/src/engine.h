/*
 * Owns one crossfilter for the length of a test and turns the pointer-and-length results of the C
 * interface into vectors. Columns and code filters go in through the adding methods, which return
 * the engine's id or status unchanged; results come out as copies, so a test can keep one and
 * compare it after later calls.
 */
#pragma once
// The tests' handle on a crossfilter: frees it at the end of the test and
// reads its results as standard containers.
#include <cstdint>
#include <string>
#include <vector>

#include "pavesso/src/crossfilter.h"

namespace sorvani::pavesso_test {

struct Engine {
  // Null when pv_new refuses, so check it before calling the other methods.
  pv_crossfilter* cf = nullptr;

  explicit Engine(std::uint32_t rows) : cf(pv_new(rows)) {}
  ~Engine() { pv_free(cf); }
  // A copy would free the same crossfilter twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::int32_t numeric(const std::vector<double>& values) {
    return pv_add_numeric(cf, values.data(), std::uint32_t(values.size()));
  }
  std::int32_t categorical(const std::vector<std::uint32_t>& codes, std::uint32_t cardinality) {
    return pv_add_categorical(cf, codes.data(), std::uint32_t(codes.size()), cardinality);
  }
  std::int32_t codes(std::int32_t dim, const std::vector<std::uint32_t>& chosen) {
    return pv_filter_codes(cf, dim, chosen.data(), std::uint32_t(chosen.size()));
  }
  std::vector<std::uint32_t> counts(std::int32_t group) const {
    const std::int32_t size = pv_group_size(cf, group);
    // A refused group gives an empty vector instead of a read through its counts.
    if (size < 0) return {};
    const std::uint32_t* at = pv_group_counts(cf, group);
    return {at, at + size};
  }
  std::vector<double> binning(std::int32_t group) const {
    // Room for a grid's two axes, three numbers each; a histogram fills only the first three.
    double out[6];
    const std::int32_t n = pv_group_binning(cf, group, out);
    return n < 0 ? std::vector<double>{} : std::vector<double>(out, out + n);
  }
  std::vector<std::uint8_t> mask() const {
    const std::uint8_t* at = pv_mask(cf);
    return {at, at + pv_rows(cf)};
  }
  std::vector<std::uint32_t> changed() const {
    const std::uint32_t* at = pv_changed(cf);
    return {at, at + pv_changed_count(cf)};
  }
};

inline std::string last_error() { return {pv_last_error(), pv_last_error_length()}; }

}  // namespace sorvani::pavesso_test
