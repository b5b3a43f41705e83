/*
 * Recorded pad moves are turned into program text, and that text is checked against case files and
 * then parsed and checked again as a reader would do. The remaining tests cover the two helpers
 * around it: bar_text, which writes a frame position as a decimal bar number, and
 * take_program_path, which picks the next free file number for a track.
 */
#include "daw/construct/take_program.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lang/keltra/program.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::construct {
namespace {

// A case: `session` ("<tempo> <rate>"), `track` (the id on the first line,
// the name on the second; "\n" inside either stands for a line feed),
// `bars` ("<from> <to>"), `take` (its number), `moves` (one a line:
// "<program> <p> <x> <y> <touch>"); the output is `program`, or `error`.
std::string unescape(std::string text) {
  // The search starts over after each replacement. It ends because two characters become one, so
  // the text shrinks on each turn.
  for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
  return text;
}

SORVANI_TEXT_CASES(TakeProgram, "tests/daw/construct/cases/take",
                   [](const sorvani::testing::TextCase& c) {
                     std::istringstream session(c.text("session"));
                     double tempo = 0;
                     std::uint32_t rate = 0;
                     session >> tempo >> rate;
                     const std::vector<std::string> lines = c.lines("track");
                     const std::string id = unescape(lines.at(0));
                     // Both track lines are required: at() throws if the case gives only the id.
                     const std::string name = unescape(lines.at(1));
                     std::istringstream bars_text(c.text("bars"));
                     TakeSpan bars;
                     bars_text >> bars.from_bar >> bars.to_bar;
                     std::vector<kdsp::TakeMove> moves;
                     // A case without move lines leaves the vector empty and still calls the
                     // writer.
                     for (const std::string& line : c.lines("moves")) {
                       std::istringstream move_text(line);
                       kdsp::TakeMove move;
                       move_text >> move.program >> move.p >> move.x >> move.y >> move.touch;
                       moves.push_back(move);
                     }
                     const std::uint64_t take = std::stoull(c.text("take"));
                     auto text = take_program_text(tempo, rate, {id, name}, bars, moves, take);
                     // A refused take ends the case here with its message, so the read-back below
                     // runs only on text that was produced.
                     if (!text) return sorvani::testing::Outputs{{"error", text.error().message + "\n"}};
                     // What the pad writes must read back as a program the
                     // checker accepts: the take route prints it from there.
                     const keltra::KeltraParse parsed = keltra::parse_keltra(text.value());
                     // A failed read-back is recorded without stopping, so the case still returns
                     // its text for comparison.
                     EXPECT_TRUE(std::holds_alternative<keltra::KeltraProgram>(parsed));
                     if (const auto* program = std::get_if<keltra::KeltraProgram>(&parsed)) {
                       EXPECT_EQ(program->constructs.size(), 1u);
                       const CheckReport report = keltra::check_keltra(*program, keltra::kRenderResolution);
                       // Only errors fail the case; diagnostics of a lower severity may appear.
                       for (const Diagnostic& d : report.diagnostics)
                         EXPECT_NE(d.severity, Severity::error) << d.message;
                     }
                     return sorvani::testing::Outputs{{"program", text.value()}};
                   });

// Bars count from 1, so a frame sits at 1 + frame / frames_per_bar, written with just enough
// decimals to find the frame again. For frame offset 24064 of 96000 the fraction is 0.250666...:
// 0.2507 would lead back to 24067, while 0.25067 gives 24064.32, which rounds to 24064. The last
// case has a bar of about 109113.4 frames, so whole frames must survive an uneven bar length too.
TEST(TakeBars, AChangeInsideABarTakesTheDecimalsItNeeds) {
  struct Case {
    std::uint64_t frame;
    double frames_per_bar;
    const char* text;
  };
  const Case cases[] = {
      {16 * 96000, 96000, "17"},
      {16 * 96000 + 48000, 96000, "17.5"},
      {16 * 96000 + 24064, 96000, "17.25067"},
      {0, 96000, "1"},
      {1, 44100.0 * 240 / 97, "1.00001"},
  };
  for (const Case& c : cases) {
    const std::string text = bar_text(c.frame, c.frames_per_bar);
    EXPECT_EQ(text, c.text) << c.frame;
    // The reverse trip must land on the exact frame, which is what decides how many decimals are
    // enough.
    EXPECT_EQ(std::llround((std::stod(text) - 1) * c.frames_per_bar), std::int64_t(c.frame));
  }
}

TEST(TakePath, FillsTheFirstGap) {
  sorvani::testing::TempFolder project;
  const Path takes = project.path() / "keltra" / "takes";
  // The takes folder does not exist yet, and that counts as having no takes.
  EXPECT_EQ(take_program_path(project.path(), "bass").number, 1u);
  std::filesystem::create_directories(takes);
  sorvani::testing::write_text(takes / "bass-1.klx", "");
  sorvani::testing::write_text(takes / "bass-3.klx", "");
  // With 1 and 3 taken the answer is 2, not one past the highest number.
  const TakeFile file = take_program_path(project.path(), "bass");
  EXPECT_EQ(file.number, 2u);
  EXPECT_EQ(file.path, takes / "bass-2.klx");
  // The call only proposes a path; creating the file is left to the caller.
  EXPECT_FALSE(std::filesystem::exists(file.path));
  // Numbers are counted per name, so the bass files do not move drums on.
  EXPECT_EQ(take_program_path(project.path(), "drums").number, 1u);
}

}  // namespace
}  // namespace sorvani::construct
