// Codes, digests, the clock and peers' file names, against the real things
// where there are some: sha256sum for the digest, the system clock, and a
// chi-square test for the codes' uniformity.
#include "lunvik/live/codes.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::live {
namespace {

// The chi-square statistic of counts against equal expectations.
double codes_chi_square(const std::array<std::uint64_t, kCodeCharacters.size()>& counts) {
  std::uint64_t total = 0;
  for (std::uint64_t n : counts) total += n;
  const double expected = static_cast<double>(total) / counts.size();
  double sum = 0;
  for (std::uint64_t n : counts) sum += (n - expected) * (n - expected) / expected;
  return sum;
}

// chi2.isf(1e-6, 30) from SciPy: a fair generator exceeds it once in a
// million runs.
constexpr double kChiSquareLimit = 82.04414313704284;
constexpr int kCodes = 100000;

TEST(LiveCodes, CodesUseTheirCharactersUniformlyAtEveryPosition) {
  std::array<std::uint64_t, kCodeCharacters.size()> all{};
  std::vector<std::array<std::uint64_t, kCodeCharacters.size()>> by_position(kCodeLength);
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = random_code();
    ASSERT_EQ(code.size(), kCodeLength);
    for (std::size_t k = 0; k < code.size(); ++k) {
      const std::size_t index = kCodeCharacters.find(code[k]);
      ASSERT_NE(index, std::string_view::npos) << code;
      ++all[index];
      ++by_position[k][index];
    }
  }
  EXPECT_LT(codes_chi_square(all), kChiSquareLimit);
  for (std::size_t k = 0; k < kCodeLength; ++k) {
    EXPECT_LT(codes_chi_square(by_position[k]), kChiSquareLimit) << "position " << k;
  }
  EXPECT_EQ(kCodeCharacters.find_first_of("ilo01"), std::string_view::npos);
}

// The same test tells a byte taken modulo 31 (the first eight characters a
// ninth likelier) from a fair draw at this many codes.
TEST(LiveCodes, TheUniformityTestCatchesAModuloBias) {
  std::mt19937 bytes(7);
  std::array<std::uint64_t, kCodeCharacters.size()> counts{};
  for (int i = 0; i < kCodes * static_cast<int>(kCodeLength); ++i) ++counts[(bytes() & 0xff) % 31];
  EXPECT_GT(codes_chi_square(counts), kChiSquareLimit);
}

TEST(LiveCodes, Sha256AgreesWithSha256sum) {
  sorvani::testing::TempFolder folder;
  std::mt19937 noise(11);
  std::string megabyte(1u << 20, '\0');
  for (char& c : megabyte) c = static_cast<char>(noise() & 0xff);
  const std::vector<std::string> inputs = {"", "abc", std::string("a\0b\n", 4), megabyte,
                                           std::string(1000000, 'a')};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto file = folder / ("input" + std::to_string(i));
    sorvani::testing::write_text(file, inputs[i]);
    const auto run = sorvani::testing::run_program_output({"sha256sum", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sha256_hex(inputs[i]), run.out.substr(0, 64)) << "input " << i;
  }
}

TEST(LiveCodes, TheClockReadsTheSystemClockInWholeMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t now = unix_millis_now();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(LiveCodes, PlainFileNamesStayInsideTheSetFolder) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kick.klx", true},
      {"loops/kick.klx", true},
      {"loops\\kick.klx", true},
      {"loops//kick.klx", true},
      {"loops/./kick.klx", true},
      {"loops/", true},
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {"", false},
      {"../kick.klx", false},
      {"loops/../../kick.klx", false},
      {"loops\\..\\kick.klx", false},
      {"./kick.klx", false},
      {".", false},
      {"/etc/passwd", false},
      {"\\\\server\\share\\x", false},
      {"C:kick.klx", false},
      {"C:\\kick.klx", false},
      {"loops/a:b", false},
      {std::string("kick\0.klx", 9), false},
      {".hidden.klx", true},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(is_plain_file_name(name), plain) << name;
}

// A "names" line: a JSON string, or "<n> * <JSON string>" for it n times.
std::string player_name_of(const std::string& line) {
  std::size_t times = 1;
  std::string literal = line;
  if (const std::size_t star = line.find(" * "); star != std::string::npos && line.front() != '"') {
    times = std::stoul(line.substr(0, star));
    literal = line.substr(star + 3);
  }
  auto value = json::parse_value(literal);
  EXPECT_TRUE(value.ok()) << line;
  std::string name;
  for (std::size_t i = 0; value.ok() && i < times; ++i) name += value.value().as_string();
  return name;
}

SORVANI_TEXT_CASES(LivePlayerNames, "tests/lunvik/live/cases/player_names", [](const testing::TextCase& c) {
  std::string verdicts;
  for (const std::string& line : c.lines("names")) {
    const Status checked = check_player_name(player_name_of(line));
    verdicts += (checked ? std::string("ok") : checked.error().message) + "\n";
  }
  return testing::Outputs{{"verdicts", verdicts}};
});

}  // namespace
}  // namespace sorvani::live
