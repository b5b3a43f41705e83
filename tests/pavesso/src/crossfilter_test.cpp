// The engine against a brute-force counter: random columns (ties and
// missing values included), random sequences of range, code and clear
// filters, and after every step each group's counts, the mask, the
// selected count and the changed rows recomputed from scratch. Run with
// the scan threshold at both extremes and at its default, since the engine
// takes a different path for large and small changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "engine.h"

namespace sorvani::pavesso_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A default-built filter has kind none, so assigning {} clears it. low and high count only for a
// range, chosen only for codes.
struct ModelFilter {
  enum Kind { none, range, codes } kind = none;
  double low = 0, high = 0;
  std::set<std::uint32_t> chosen;
};

// A numeric dimension fills values and leaves codes empty; a categorical one does the reverse,
// with its codes below cardinality because model_counts indexes by them.
struct ModelDim {
  bool numeric = true;
  std::vector<double> values;
  std::vector<std::uint32_t> codes;
  std::uint32_t cardinality = 0;
  ModelFilter filter;

  // Comparisons with a missing value are false, so NaN fails even the range from -inf to inf and
  // passes only when there is no range. An empty chosen set passes no row.
  bool passes(std::size_t r) const {
    switch (filter.kind) {
      case ModelFilter::none: return true;
      case ModelFilter::range: return values[r] >= filter.low && values[r] <= filter.high;
      case ModelFilter::codes: return filter.chosen.count(codes[r]) > 0;
    }
    return false;
  }
};

// binning holds low, width and bin count per axis, read back from the engine, so the model shares
// the engine's bin edges and checks only what falls in them. CrossfilterBinning checks the edges
// themselves.
struct ModelGroup {
  std::vector<int> dims;  // the group's own dimensions
  std::vector<double> binning;
  int index = -1;
};

// Returns -1 for a value that is not counted. The test against bins comes before the cast because
// an infinite or NaN quotient has no integer value. A value exactly on the upper end is kept and
// clamped: with low 0, width 1 and 4 bins, 4 gives 4 and lands in bin 3, while 5 is left out.
std::int64_t model_bin(double v, double low, double width, double bins) {
  if (std::isnan(v) || v < low || (v - low) / width > bins) return -1;
  const auto b = std::int64_t((v - low) / width);
  return std::min<std::int64_t>(b, std::int64_t(bins) - 1);
}

std::vector<std::uint32_t> model_counts(const std::vector<ModelDim>& dims, const ModelGroup& g,
                                        std::size_t rows) {
  const ModelDim& first = dims[g.dims[0]];
  // binning is read only for a numeric dimension; for a categorical one the cardinality gives the
  // size, so codes no row uses still get a zero.
  std::size_t size = first.numeric ? std::size_t(g.binning[2]) : first.cardinality;
  if (g.dims.size() == 2) size *= std::size_t(g.binning[5]);
  std::vector<std::uint32_t> counts(size);
  for (std::size_t r = 0; r < rows; ++r) {
    bool counted = true;
    // A row is dropped only when a dimension outside the group refuses it; the group's own filters
    // are skipped, which is where this differs from model_mask.
    for (std::size_t d = 0; d < dims.size(); ++d)
      if (std::find(g.dims.begin(), g.dims.end(), int(d)) == g.dims.end() && !dims[d].passes(r)) counted = false;
    if (!counted) continue;
    if (!first.numeric) {
      ++counts[first.codes[r]];
    } else if (g.dims.size() == 1) {
      const auto b = model_bin(first.values[r], g.binning[0], g.binning[1], g.binning[2]);
      if (b >= 0) ++counts[std::size_t(b)];
    } else {
      const auto bx = model_bin(first.values[r], g.binning[0], g.binning[1], g.binning[2]);
      const auto by = model_bin(dims[g.dims[1]].values[r], g.binning[3], g.binning[4], g.binning[5]);
      // Cells run along x first: with 3 x bins, bx 2 and by 1 give cell 1 * 3 + 2 = 5. A row
      // missing on either axis is in no cell.
      if (bx >= 0 && by >= 0) ++counts[std::size_t(by * std::int64_t(g.binning[2]) + bx)];
    }
  }
  return counts;
}

// Here every dimension's filter counts, so a row stays 1 only if it passes them all.
std::vector<std::uint8_t> model_mask(const std::vector<ModelDim>& dims, std::size_t rows) {
  std::vector<std::uint8_t> mask(rows, 1);
  for (std::size_t r = 0; r < rows; ++r)
    for (const ModelDim& d : dims)
      if (!d.passes(r)) mask[r] = 0;
  return mask;
}

// A value from a small set, so ranges meet ties at both ends, or missing,
// or a signed zero; infinities too where asked (a column with one cannot
// be binned over its extent).
double random_value(std::mt19937& rng, bool infinities = false) {
  std::uniform_int_distribution<int> pick(0, infinities ? 27 : 25);
  const int v = pick(rng);
  if (v == 24) return kNaN;
  if (v == 25) return -0.0;
  if (v >= 26) return v == 26 ? -kInf : kInf;
  // Picks 0 to 23 give -3 to 8.5 in steps of 0.5. Pick 6 gives 0, which ties with the -0.0 above.
  return v * 0.5 - 3;
}

struct RandomRun {
  std::uint32_t rows;
  std::uint32_t threshold;  // kDefault: leave the engine's own
  unsigned seed;
};
// A marker value, so a run cannot ask for this number as a real threshold.
constexpr std::uint32_t kDefault = 0xffffffffu;

class CrossfilterAgainstModel : public ::testing::TestWithParam<RandomRun> {};

// Builds the same six columns in the engine and in the model, adds the groups, then applies one
// filter change per step to both and compares them. The comparisons are fatal, because after one
// mismatch the later steps would only repeat it.
TEST_P(CrossfilterAgainstModel, EveryStepMatchesACountFromScratch) {
  const RandomRun run = GetParam();
  std::mt19937 rng(run.seed);
  Engine engine(run.rows);
  ASSERT_NE(engine.cf, nullptr);
  if (run.threshold != kDefault) pv_set_scan_threshold(engine.cf, run.threshold);

  std::vector<ModelDim> dims;
  for (int d = 0; d < 4; ++d) {
    ModelDim m;
    // Only dimension 1 may hold infinities, so its histogram below must be given a finite range;
    // dimensions 0, 2 and 3 are binned over their extents.
    for (std::uint32_t r = 0; r < run.rows; ++r) m.values.push_back(random_value(rng, d == 1));
    // The engine must number dimensions in the order they are added, since d later serves both as
    // its dimension id and as the index into dims.
    ASSERT_EQ(engine.numeric(m.values), d);
    dims.push_back(m);
  }
  for (int d = 4; d < 6; ++d) {
    ModelDim m;
    m.numeric = false;
    m.cardinality = 5 + d;  // the last codes may go unused
    std::uniform_int_distribution<std::uint32_t> code(0, 5);
    for (std::uint32_t r = 0; r < run.rows; ++r) m.codes.push_back(code(rng));
    ASSERT_EQ(engine.categorical(m.codes, m.cardinality), d);
    dims.push_back(m);
  }
  // The inner lists are each group's dimensions and must match the calls below. Dimension 0
  // carries two groups, so one filter has to leave both of them alone.
  std::vector<ModelGroup> groups = {{{0}, {}}, {{1}, {}}, {{4}, {}}, {{5}, {}}, {{2, 3}, {}}, {{0}, {}}};
  groups[0].index = pv_add_histogram(engine.cf, 0, 7, kNaN, kNaN);
  // The bins are 0.75 wide, from -1 to 2, so values such as -1.5 and 2.5 and both infinities fall
  // outside.
  groups[1].index = pv_add_histogram(engine.cf, 1, 4, -1, 2);  // leaves values out on both sides
  groups[2].index = pv_add_category_group(engine.cf, 4);
  groups[3].index = pv_add_category_group(engine.cf, 5);
  groups[4].index = pv_add_grid(engine.cf, 2, 3, 3, 5);
  groups[5].index = pv_add_histogram(engine.cf, 0, 1, kNaN, kNaN);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    ASSERT_EQ(groups[g].index, int(g)) << last_error();
    // Read once, before any filter is set; the model goes on using these edges through all the
    // steps.
    groups[g].binning = engine.binning(groups[g].index);
    if (dims[groups[g].dims[0]].numeric) {
      ASSERT_FALSE(groups[g].binning.empty());
    }
  }

  // No filter is set yet, so this is all ones, matching an engine in which every row starts
  // selected.
  std::vector<std::uint8_t> before = model_mask(dims, run.rows);
  for (int step = 0; step < 300; ++step) {
    const int d = std::uniform_int_distribution<int>(0, int(dims.size()) - 1)(rng);
    ModelDim& dim = dims[std::size_t(d)];
    const int what = std::uniform_int_distribution<int>(0, 4)(rng);
    // About one step in five clears, often on a dimension that has no filter; that must succeed
    // too and report no changed rows.
    if (what == 0) {
      ASSERT_EQ(pv_filter_clear(engine.cf, d), 0) << last_error();
      dim.filter = {};
    } else if (dim.numeric) {
      double a = random_value(rng, true), b = random_value(rng, true);
      // A missing bound becomes an open end. This has to come before the swap, because a
      // comparison with NaN is false and would leave the bounds unordered.
      if (std::isnan(a)) a = -kInf;
      if (std::isnan(b)) b = kInf;
      if (a > b) std::swap(a, b);
      ASSERT_EQ(pv_filter_range(engine.cf, d, a, b), 0) << last_error();
      dim.filter = {ModelFilter::range, a, b, {}};
    } else {
      // The list may stay empty, which is a filter that selects nothing and not the same as
      // clearing it.
      std::vector<std::uint32_t> chosen;
      for (std::uint32_t c = 0; c < dim.cardinality; ++c)
        if (rng() % 3 == 0) chosen.push_back(c);
      if (!chosen.empty() && rng() % 2) chosen.push_back(chosen[0]);  // a code twice
      ASSERT_EQ(engine.codes(d, chosen), 0) << last_error();
      // The set drops the repeated code, so the engine must treat a code given twice as given
      // once.
      dim.filter = {ModelFilter::codes, 0, 0, {chosen.begin(), chosen.end()}};
    }
    const std::vector<std::uint8_t> after = model_mask(dims, run.rows);
    ASSERT_EQ(engine.mask(), after) << "step " << step;
    ASSERT_EQ(pv_selected_count(engine.cf), std::uint32_t(std::count(after.begin(), after.end(), 1)));
    // Rows whose selection differs from the previous step, not from the start; a filter that
    // changes nothing must give an empty list.
    std::vector<std::uint32_t> flipped;
    for (std::uint32_t r = 0; r < run.rows; ++r)
      if (before[r] != after[r]) flipped.push_back(r);
    std::vector<std::uint32_t> changed = engine.changed();
    // The order of the changed rows is left open, but a row listed twice would still fail the
    // comparison.
    std::sort(changed.begin(), changed.end());
    ASSERT_EQ(changed, flipped) << "step " << step;
    for (const ModelGroup& g : groups)
      ASSERT_EQ(engine.counts(g.index), model_counts(dims, g, run.rows)) << "step " << step << ", group " << g.index;
    before = after;
  }
}

// The seed also names the run, so seeds must differ. The threshold of 1000000 is above any row
// count here and 0 is the other extreme; the runs with 1 and 0 rows cover columns with a single
// value or none.
INSTANTIATE_TEST_SUITE_P(, CrossfilterAgainstModel,
                         ::testing::Values(RandomRun{300, kDefault, 1}, RandomRun{300, 0, 2},
                                           RandomRun{300, 1000000, 3}, RandomRun{1, kDefault, 4},
                                           RandomRun{0, kDefault, 5}, RandomRun{2000, 40, 6}),
                         [](const auto& info) { return "seed" + std::to_string(info.param.seed); });

// ----------------------------------------------------------- behaviours

TEST(CrossfilterGroups, CountsLeaveOutTheirOwnDimensionsFilter) {
  Engine engine(6);
  const std::int32_t kind = engine.categorical({0, 1, 1, 2, 2, 2}, 3);
  const std::int32_t size = engine.numeric({1, 2, 3, 4, 5, 6});
  const std::int32_t by_kind = pv_add_category_group(engine.cf, kind);
  ASSERT_EQ(engine.codes(kind, {1}), 0);
  // The view that chose category 1 still sees every category's count.
  EXPECT_EQ(engine.counts(by_kind), (std::vector<std::uint32_t>{1, 2, 3}));
  // Rows 1 and 2 hold category 1.
  EXPECT_EQ(pv_selected_count(engine.cf), 2u);
  // Another dimension's filter does narrow them.
  ASSERT_EQ(pv_filter_range(engine.cf, size, 3, 6), 0);
  // Sizes 3 to 6 keep rows 2 to 5, whose categories are 1, 2, 2, 2. Only row 2 also passes the
  // category filter, hence the mask below.
  EXPECT_EQ(engine.counts(by_kind), (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(engine.mask(), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0}));
}

TEST(CrossfilterRanges, BothEndsAreInsideAndAMissingValueNeverPasses) {
  Engine engine(5);
  const std::int32_t d = engine.numeric({1, 2, kNaN, 3, 4});
  ASSERT_EQ(pv_filter_range(engine.cf, d, 2, 3), 0);
  EXPECT_EQ(engine.mask(), (std::vector<std::uint8_t>{0, 1, 0, 1, 0}));
  // The widest range is still a filter: row 2 stays out until the clear, and is then the only row
  // reported as changed.
  ASSERT_EQ(pv_filter_range(engine.cf, d, -kInf, kInf), 0);
  EXPECT_EQ(engine.mask(), (std::vector<std::uint8_t>{1, 1, 0, 1, 1}));
  ASSERT_EQ(pv_filter_clear(engine.cf, d), 0);
  EXPECT_EQ(engine.mask(), (std::vector<std::uint8_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(engine.changed(), (std::vector<std::uint32_t>{2}));
}

// A NaN low or high asks for the column's own extent at that end. binning is the expected low,
// width and bin count.
struct BinningCase {
  const char* name;
  std::vector<double> values;
  std::int32_t bins;
  double low, high;
  std::vector<double> binning;
  std::vector<std::uint32_t> counts;
};

class CrossfilterBinning : public ::testing::TestWithParam<BinningCase> {};

TEST_P(CrossfilterBinning, BinsAndCounts) {
  const BinningCase& c = GetParam();
  Engine engine(std::uint32_t(c.values.size()));
  const std::int32_t d = engine.numeric(c.values);
  const std::int32_t g = pv_add_histogram(engine.cf, d, c.bins, c.low, c.high);
  ASSERT_GE(g, 0) << last_error();
  EXPECT_EQ(engine.binning(g), c.binning);
  EXPECT_EQ(engine.counts(g), c.counts);
}

// A column with one distinct value gets a span of 1, so 5 with 2 bins has width 0.5; a column
// without numbers is binned from 0 to 1. With only low given as 4, the top is the largest value 8,
// so the width is 2 and the 0 is left out.
INSTANTIATE_TEST_SUITE_P(
    , CrossfilterBinning,
    ::testing::Values(
        // The largest value falls in the last bin.
        BinningCase{"extent", {0, 1, 2, 3, 4}, 4, kNaN, kNaN, {0, 1, 4}, {1, 1, 1, 2}},
        BinningCase{"missing_values_not_counted", {kNaN, 2, 4}, 2, kNaN, kNaN, {2, 1, 2}, {1, 1}},
        BinningCase{"one_value", {5, 5}, 2, kNaN, kNaN, {5, 0.5, 2}, {2, 0}},
        BinningCase{"no_number", {kNaN}, 2, kNaN, kNaN, {0, 0.5, 2}, {0, 0}},
        BinningCase{"given_range_leaves_out_the_rest", {-1, 0, 5, 10, 11}, 2, 0, 10, {0, 5, 2}, {1, 2}},
        BinningCase{"given_low_only", {0, 4, 8}, 2, 4, kNaN, {4, 2, 2}, {1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrossfilterGrid, CountsCellsRowByRowWithXFastest) {
  Engine engine(4);
  const std::int32_t x = engine.numeric({0, 1, 0, 1});
  const std::int32_t y = engine.numeric({0, 0, 1, 1});
  const std::int32_t other = engine.numeric({1, 1, 1, 0});
  const std::int32_t g = pv_add_grid(engine.cf, x, y, 2, 2);
  ASSERT_GE(g, 0) << last_error();
  EXPECT_EQ(engine.binning(g), (std::vector<double>{0, 0.5, 2, 0, 0.5, 2}));
  EXPECT_EQ(engine.counts(g), (std::vector<std::uint32_t>{1, 1, 1, 1}));
  ASSERT_EQ(pv_filter_range(engine.cf, other, 1, 1), 0);
  // Row 3, at x 1 and y 1, fails the filter on the third dimension, which empties cell 1 * 2 + 1 =
  // 3.
  EXPECT_EQ(engine.counts(g), (std::vector<std::uint32_t>{1, 1, 1, 0}));
  // Its own dimensions' filters leave it as it is.
  ASSERT_EQ(pv_filter_range(engine.cf, x, 0, 0), 0);
  EXPECT_EQ(engine.counts(g), (std::vector<std::uint32_t>{1, 1, 1, 0}));
}

TEST(CrossfilterGroups, AGroupAddedLaterCountsUnderTheFiltersInPlace) {
  Engine engine(4);
  const std::int32_t a = engine.numeric({1, 2, 3, 4});
  const std::int32_t b = engine.numeric({1, 2, 3, 4});
  ASSERT_EQ(pv_filter_range(engine.cf, a, 3, 4), 0);
  const std::int32_t g = pv_add_histogram(engine.cf, b, 2, 1, 4);
  // Rows 2 and 3 pass. With width 1.5, the value 3 gives 2 / 1.5 and lands in bin 1, and 4 sits on
  // the upper end and is clamped into bin 1 as well.
  EXPECT_EQ(engine.counts(g), (std::vector<std::uint32_t>{0, 2}));
}

TEST(CrossfilterExtent, SmallestAndLargestNumber) {
  Engine engine(4);
  const std::int32_t d = engine.numeric({kNaN, 3, -2, 7});
  const std::int32_t none = engine.numeric({kNaN, kNaN, kNaN, kNaN});
  double extent[2];
  ASSERT_EQ(pv_dim_extent(engine.cf, d, extent), 0);
  EXPECT_EQ(extent[0], -2);
  EXPECT_EQ(extent[1], 7);
  // A column without numbers is not refused: it reports 0 to 1, the same span its histogram is
  // binned over.
  ASSERT_EQ(pv_dim_extent(engine.cf, none, extent), 0);
  EXPECT_EQ(extent[0], 0);
  EXPECT_EQ(extent[1], 1);
}

}  // namespace
}  // namespace sorvani::pavesso_test
