/*
 * Pins down the operator table that chains and pad programs look up by name: exact-name search,
 * the values a fresh stage starts with, the order of the rows, and how out-of-range parameter
 * values are brought back. Row order matters because an operator's kind doubles as its index in
 * the table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "keltra-dsp/src/ops.h"

namespace sorvani::kdsp {
namespace {

TEST(OperatorTable, FindsRowsByExactName) {
  const OperatorSpec* ring = find_operator_spec("ring");
  ASSERT_NE(ring, nullptr);
  // The returned pointer points into the table itself, so subtracting its start gives the row
  // index; ring is the last row that renders.
  EXPECT_EQ(ring - operator_table().data(), 7);
  // Covers wrong case, a prefix, an extra letter, an empty name and a trailing space.
  for (const char* name : {"Ring", "rin", "rings", "", "ring "})
    EXPECT_EQ(find_operator_spec(name), nullptr) << name;
}

TEST(OperatorTable, FreshStagesHoldTheDefaults) {
  const OperatorStage delay = initial_param_values(*find_operator_spec("delay"));
  ASSERT_EQ(delay.value_count(), 4u);
  EXPECT_EQ(delay.values[0], 0.75);
  EXPECT_EQ(delay.values[1], 0.35);
  EXPECT_EQ(delay.values[2], 1);
  EXPECT_EQ(delay.values[3], 1);
  EXPECT_EQ(delay.mode, 0);
  EXPECT_EQ(initial_param_values(*find_operator_spec("follow")).value_count(), 0u);
  // Written as 0.707, not as 1/sqrt(2).
  EXPECT_EQ(find_operator_spec("filter")->params[1].default_value, 0.707);
}

TEST(OperatorTable, ExactlyTheFirstEightMakeSoundAndEndInOn) {
  const auto table = operator_table();
  ASSERT_EQ(table.size(), kOperatorCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OperatorSpec& spec = table[i];
    EXPECT_EQ(spec.renders, i < 8) << spec.name;
    EXPECT_EQ(std::size_t(spec.kind), i) << spec.name;
    EXPECT_LE(spec.params.size(), kMaxParams);
    if (spec.renders) {
      ASSERT_FALSE(spec.params.empty());
      // The on switch has to be the last parameter, and it starts at 1, so a fresh stage sounds
      // without being switched on.
      const ParamSpec& on = spec.params.back();
      EXPECT_EQ(on.name, "on");
      EXPECT_EQ(on.min, 0);
      EXPECT_EQ(on.max, 1);
      EXPECT_EQ(on.default_value, 1);
    }
    for (const ParamSpec& param : spec.params) {
      EXPECT_LE(param.min, param.default_value) << spec.name << "." << param.name;
      EXPECT_LE(param.default_value, param.max) << spec.name << "." << param.name;
      EXPECT_GT(param.resolution, 0);
    }
  }
  EXPECT_TRUE(find_operator_spec("follow")->params.empty());
  EXPECT_TRUE(find_operator_spec("species")->params.empty());
  EXPECT_EQ(find_operator_spec("species")->word_choices.size(), 0u);
  EXPECT_EQ(find_operator_spec("follow")->emits, SignalKind::control);
  EXPECT_EQ(find_operator_spec("species")->reads, SignalKind::control);
}

TEST(OperatorTable, UnsafeValuesAreKeptInRange) {
  const ParamSpec& cutoff = find_operator_spec("filter")->params[0];
  // The third argument is the fallback for a NaN. Infinities are clamped like other large values,
  // so -INFINITY gives 20, and a NaN with a NaN fallback still ends at the finite 1000.
  EXPECT_EQ(safe_param_value(cutoff, 1e9, 500), 20000);
  EXPECT_EQ(safe_param_value(cutoff, -INFINITY, 500), 20);
  EXPECT_EQ(safe_param_value(cutoff, NAN, 500), 500);
  EXPECT_EQ(safe_param_value(cutoff, NAN, NAN), 1000);
  EXPECT_EQ(safe_param_value(cutoff, 440, 500), 440);
}

}  // namespace
}  // namespace sorvani::kdsp
