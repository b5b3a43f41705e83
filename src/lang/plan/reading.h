#pragma once
// The first step of compiling a plan: the text cut into lines and words,
// each line read by its kind into the plan's name, range, pre-roll and
// passes. Target lines are kept whole with their line numbers; they are
// read against the session when the plan is compiled.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/check_report.h"

namespace sorvani::plan {

// A range of the song in seconds; reading keeps only those with start < end.
struct TimeRange {
  double start = 0;
  double end = 0;
};

struct TargetLine {
  std::uint64_t line = 0;
  std::string text;  // the whole line, comment cut and trimmed
};

struct ReadPass {
  std::string name;
  std::uint64_t line = 0;
  std::optional<TimeRange> range;
  std::uint32_t play = 1;
  bool keep = false;
  std::vector<TargetLine> targets;
};

struct ReadPlan {
  std::string name = "plan";
  std::optional<TimeRange> range;
  double preroll = 2;
  std::vector<ReadPass> passes;
};

struct PlanReading {
  ReadPlan plan;
  std::vector<Diagnostic> diagnostics;  // in line order
};

// `tempo` gives the length of a bar (240 / tempo seconds, a tempo below 1
// counting as 1). Never stops early: each faulty line is one diagnostic.
PlanReading read_plan(std::string_view text, double tempo);

// The seconds of one bar at the session's tempo.
double bar_seconds(double tempo);

// A time read at words[at]: "bar N" (two words), "m:ss" or seconds with
// any trailing "s" (one word). As a start "bar N" is where bar N begins,
// as an end where it ends. None when unreadable.
enum class TimeAs : std::uint8_t { start, end };
struct ReadTime {
  double seconds = 0;
  std::size_t used = 0;  // words taken
};
std::optional<ReadTime> read_time(const std::vector<std::string_view>& words, std::size_t at,
                                  TimeAs as, double bar);

}  // namespace sorvani::plan
