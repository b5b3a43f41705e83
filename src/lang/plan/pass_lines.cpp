/*
 * Writes one readable line for each pass, putting its name, range and play count first and its
 * changes after. Each change is built from its target labels, its own words and its window. The
 * session is only read, to turn track ids into names.
 */
#include "lang/plan/pass_lines.h"

#include <string_view>

#include "records/session.h"

namespace sorvani::plan {
namespace {

std::string target_label(const PlanTarget& target, const Session& session) {
  switch (target.kind) {
    case PlanTarget::Kind::master:
      return "master";
    case PlanTarget::Kind::bus:
      return "bus " + target.id;
    case PlanTarget::Kind::track:
      for (const Track& track : session.tracks)
        if (track.id == target.id) return track.name;
      return target.id;
  }
  return target.id;
}

// The change as written without its window words; the window is written
// again from the times themselves.
std::string_view change_body(std::string_view text) {
  // "gain -3 from 0:16 to 0:18" is cut to "gain -3". The first cut takes the end time along with
  // the start; the second serves a change that has only an end. The spaces in the search keep
  // words that merely contain "to" whole.
  if (const auto at = text.find(" from "); at != std::string_view::npos) text = text.substr(0, at);
  if (const auto at = text.find(" to "); at != std::string_view::npos) text = text.substr(0, at);
  return text;
}

std::string window_text(const PlanChange& change) {
  // Both ends must be tested before either alone, or a closed window would lose its end.
  if (change.from && change.to) return " " + plan_time_text(*change.from) + "–" + plan_time_text(*change.to);
  if (change.from) return " from " + plan_time_text(*change.from);
  if (change.to) return " until " + plan_time_text(*change.to);
  return "";
}

std::string change_line(const PlanChange& change, const Session& session) {
  std::string out;
  // Two targets share one change text, as in "Hats, bus drums: gain -3".
  for (std::size_t i = 0; i < change.targets.size(); ++i) {
    if (i) out += ", ";
    out += target_label(change.targets[i], session);
  }
  out += ": ";
  out += change_body(change.text);
  out += window_text(change);
  return out;
}

std::string pass_line(const PlanPass& pass, const Session& session) {
  std::string out = pass.name + " — " + plan_time_text(pass.start) + "–" + plan_time_text(pass.end) + ", ";
  // A play count of 0 stands for looping, so it must not be printed as a number.
  out += pass.play == 0 ? std::string("looped until stopped") : std::to_string(pass.play) + "×";
  out += " — ";
  if (pass.changes.empty()) return out + "as it is";
  for (std::size_t i = 0; i < pass.changes.size(); ++i) {
    if (i) out += "; ";
    out += change_line(pass.changes[i], session);
  }
  return out;
}

}  // namespace

std::vector<std::string> describe_plan_passes(const std::vector<PlanPass>& passes,
                                              const Session& session) {
  std::vector<std::string> lines;
  lines.reserve(passes.size());
  for (const PlanPass& pass : passes) lines.push_back(pass_line(pass, session));
  return lines;
}

}  // namespace sorvani::plan
