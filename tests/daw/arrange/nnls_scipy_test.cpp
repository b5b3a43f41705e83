// The non-negative fit against scipy.optimize.nnls on the same systems:
// random ones of several shapes, and degenerate ones (a silent stem, a
// silent record, a stem in opposite phase, more stems than samples).

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "daw/arrange/fit.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"

namespace sorvani::arrange {
namespace {

// One least-squares system to be solved both here and by scipy. Every row of `m` has the same
// length, and `y` holds one value per row.
struct ScipySystem {
  std::string what;
  std::vector<std::vector<double>> m;  // rows: samples; columns: stems
  std::vector<double> y;
  // When this is false, several sets of gains reach the same best fit, so the test compares the
  // fit alone.
  bool unique = true;  // the gains are determined (full column rank)
};

// Folds the samples into a = MᵀM (row by row, n x n), b = Mᵀy and e = yᵀy, one record sample at a
// time. For the stem in opposite phase, a = 1 + 4 + 9 = 14, b = -14 and e = 14: the free solution
// would be -1, so the non-negative gain has to stop at 0.
NormalEquations scipy_normal_equations(const ScipySystem& s) {
  const std::size_t n = s.m.empty() ? 0 : s.m[0].size();
  NormalEquations system;
  system.n = n;
  system.a.assign(n * n, 0.0);
  system.b.assign(n, 0.0);
  for (std::size_t r = 0; r < s.m.size(); ++r) {
    system.e += s.y[r] * s.y[r];
    for (std::size_t i = 0; i < n; ++i) {
      system.b[i] += s.m[r][i] * s.y[r];
      for (std::size_t j = 0; j < n; ++j) system.a[i * n + j] += s.m[r][i] * s.m[r][j];
    }
  }
  return system;
}

std::vector<ScipySystem> scipy_systems() {
  std::vector<ScipySystem> systems;
  // A fixed seed gives the same systems on each run, so a failing "#i" in the trace can be found
  // again.
  std::mt19937_64 random(20261217);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::pair<std::size_t, std::size_t> shapes[] = {{40, 1}, {40, 3}, {60, 5}, {100, 8}, {30, 12}};
  for (auto [rows, cols] : shapes) {
    for (int k = 0; k < 6; ++k) {
      ScipySystem s{"random " + std::to_string(rows) + "x" + std::to_string(cols), {}, {}};
      // Half of them a non-negative mix plus noise, half any record, so
      // that some gains stay at zero.
      std::vector<double> truth(cols);
      for (double& g : truth) g = k % 2 == 0 ? std::fabs(normal(random)) : normal(random);
      for (std::size_t r = 0; r < rows; ++r) {
        std::vector<double> row(cols);
        // Noise with a deviation of 0.1 keeps the record from being an exact mix of the stems.
        double y = 0.1 * normal(random);
        for (std::size_t c = 0; c < cols; ++c) {
          row[c] = normal(random);
          y += truth[c] * row[c];
        }
        s.m.push_back(row);
        s.y.push_back(y);
      }
      systems.push_back(std::move(s));
    }
  }
  const auto from = [](std::string what, std::vector<std::vector<double>> m, std::vector<double> y,
                       bool unique) { return ScipySystem{std::move(what), std::move(m), std::move(y), unique}; };
  // The record is twice the first column. The second column is all zeros, so its gain changes
  // nothing and cannot be determined.
  systems.push_back(from("a silent stem", {{1, 0}, {2, 0}, {-1, 0}, {3, 0}}, {2, 4, -2, 6}, false));
  // The two columns are independent, so zero for both gains is the one best answer.
  systems.push_back(from("a silent record", {{1, 2}, {2, 1}, {-1, 1}}, {0, 0, 0}, true));
  systems.push_back(from("a stem in opposite phase", {{1}, {-2}, {3}}, {-1, 2, -3}, true));
  // Two rows give a rank of at most two, too little to settle three gains.
  systems.push_back(from("more stems than samples", {{1, 2, 3}, {3, 1, 2}}, {5, 4}, false));
  // Any two non-negative gains that add up to 2 reproduce this record exactly.
  systems.push_back(from("two identical stems", {{1, 1}, {2, 2}, {-3, -3}}, {2, 4, -6}, false));
  return systems;
}

// Writes the systems as a JSON list of objects, `m` as a list of rows and `y` as a flat list. The
// order is kept, because the test pairs the answers with the systems by index.
std::string scipy_input(const std::vector<ScipySystem>& systems) {
  json::Value::Array list;
  for (const ScipySystem& s : systems) {
    json::Value::Array rows;
    for (const auto& row : s.m) {
      json::Value::Array values(row.begin(), row.end());
      rows.emplace_back(std::move(values));
    }
    json::Value::Object object;
    object.emplace("m", json::Value(std::move(rows)));
    object.emplace("y", json::Value(json::Value::Array(s.y.begin(), s.y.end())));
    list.emplace_back(std::move(object));
  }
  return json::write_value_compact(json::Value(std::move(list)));
}

// Hands the systems to the Python script in a file, reads its answers from standard output and
// solves the same systems with nonnegative_fit.
TEST(NonnegativeFitAgainstScipy, GainsAndFitsAgree) {
  const std::vector<ScipySystem> systems = scipy_systems();
  sorvani::testing::TempFolder dir;
  sorvani::testing::write_text(dir / "systems.json", scipy_input(systems));
  const std::string python = (std::filesystem::path(SORVANI_SOURCE_DIR) / "tools/python/scipy-python").string();
  const std::string script =
      (std::filesystem::path(SORVANI_SOURCE_DIR) / "tests/daw/arrange/nnls_reference.py").string();
  const auto run = sorvani::testing::run_program_output({python, script, (dir / "systems.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto parsed = json::parse_value(run.out);
  ASSERT_TRUE(parsed.ok());
  const json::Value::Array& answers = parsed.value().as_array();
  // The loop indexes `answers` by system, so a short list has to stop the test here.
  ASSERT_EQ(answers.size(), systems.size());
  for (std::size_t i = 0; i < systems.size(); ++i) {
    SCOPED_TRACE(systems[i].what + " #" + std::to_string(i));
    const MixFit ours = nonnegative_fit(scipy_normal_equations(systems[i]));
    const json::Value& answer = answers[i];
    EXPECT_NEAR(ours.fit, answer.find("fit")->as_number(), 1e-9);
    // The fit has been compared by now; undetermined gains may rightly differ between two solvers.
    if (!systems[i].unique) continue;
    const json::Value::Array& x = answer.find("x")->as_array();
    ASSERT_EQ(ours.gains.size(), x.size());
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(ours.gains[k], x[k].as_number(), 1e-6);
  }
}

}  // namespace
}  // namespace sorvani::arrange
