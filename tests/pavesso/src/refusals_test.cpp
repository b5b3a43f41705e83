// The engine's refusals, each case a short script of calls whose last one
// is refused: its message is compared with the case's "error" section, and
// the refused call must leave the selection as it was. Every call before
// the last must succeed.
//
// Script lines:  new <rows> | numeric <v>... | numerics <count> (columns of
// zeros) | categorical <cardinality> <code>... | histogram <dim> <bins>
// [<low> <high>] | category <dim> | grid <x> <y> <xBins> <yBins> |
// range <dim> <low> <high> | codes <dim> <code>... | clear <dim> |
// extent <dim> | binning <group> | counts <group>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "engine.h"
#include "support/text_cases.h"

namespace sorvani::pavesso_test {
namespace {

std::vector<double> numbers_of(std::istringstream& in) {
  std::vector<double> out;
  std::string word;
  while (in >> word) out.push_back(std::strtod(word.c_str(), nullptr));
  return out;
}

std::vector<std::uint32_t> codes_of(std::istringstream& in) {
  std::vector<std::uint32_t> out;
  std::uint32_t code;
  while (in >> code) out.push_back(code);
  return out;
}

// Runs one script line; its status (negative when refused).
std::int64_t run_call(std::unique_ptr<Engine>& engine, const std::string& line) {
  std::istringstream in(line);
  std::string call;
  in >> call;
  if (call == "new") {
    std::uint32_t rows = 0;
    in >> rows;
    engine = std::make_unique<Engine>(rows);
    return engine->cf ? 0 : -1;
  }
  if (!engine || !engine->cf) {
    ADD_FAILURE() << "no crossfilter before: " << line;
    return -1;
  }
  pv_crossfilter* cf = engine->cf;
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  if (call == "numeric") return engine->numeric(numbers_of(in));
  if (call == "numerics") {
    in >> a;
    std::int64_t status = 0;
    for (std::int32_t i = 0; i < a && status >= 0; ++i) status = engine->numeric(std::vector<double>(pv_rows(cf)));
    return status;
  }
  if (call == "categorical") {
    in >> a;
    return engine->categorical(codes_of(in), std::uint32_t(a));
  }
  if (call == "histogram") {
    in >> a >> b;
    const std::vector<double> range = numbers_of(in);
    const double nan = std::strtod("nan", nullptr);
    return pv_add_histogram(cf, a, b, range.size() > 0 ? range[0] : nan, range.size() > 1 ? range[1] : nan);
  }
  if (call == "category") return in >> a, pv_add_category_group(cf, a);
  if (call == "grid") return in >> a >> b >> c >> d, pv_add_grid(cf, a, b, c, d);
  if (call == "range") {
    in >> a;
    const std::vector<double> range = numbers_of(in);
    return pv_filter_range(cf, a, range.at(0), range.at(1));
  }
  if (call == "codes") return in >> a, engine->codes(a, codes_of(in));
  if (call == "clear") return in >> a, pv_filter_clear(cf, a);
  if (call == "extent") {
    double out[2];
    return in >> a, pv_dim_extent(cf, a, out);
  }
  if (call == "binning") {
    double out[6];
    return in >> a, pv_group_binning(cf, a, out);
  }
  if (call == "counts") return in >> a, pv_group_size(cf, a);
  ADD_FAILURE() << "unknown call: " << line;
  return -1;
}

sorvani::testing::Outputs refusal_case(const sorvani::testing::TextCase& c) {
  const std::vector<std::string> calls = c.lines("calls");
  std::unique_ptr<Engine> engine;
  for (std::size_t i = 0; i + 1 < calls.size(); ++i)
    EXPECT_GE(run_call(engine, calls[i]), 0) << calls[i] << ": " << last_error();
  std::vector<std::uint8_t> mask;
  std::uint32_t selected = 0;
  if (engine && engine->cf) mask = engine->mask(), selected = pv_selected_count(engine->cf);
  const bool refused = !calls.empty() && run_call(engine, calls.back()) < 0;
  EXPECT_TRUE(refused) << "the last call was not refused: " << (calls.empty() ? "" : calls.back());
  if (engine && engine->cf && !mask.empty()) {
    EXPECT_EQ(engine->mask(), mask);
    EXPECT_EQ(pv_selected_count(engine->cf), selected);
  }
  return {{"error", last_error() + "\n"}};
}

SORVANI_TEXT_CASES(CrossfilterRefusals, "tests/pavesso/src/cases/refusals", refusal_case);

}  // namespace
}  // namespace sorvani::pavesso_test
