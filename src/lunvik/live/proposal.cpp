#include "lunvik/live/proposal.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/text/text.h"
#include "lang/lexer/forms.h"
#include "lang/mix/program.h"
#include "lunvik/live/record.h"

namespace sorvani::live {
namespace {

ProposalVerdict refused(ProposalIssue issue) {
  ProposalVerdict verdict;
  verdict.issues.push_back(std::move(issue));
  return verdict;
}

// Lines of a text: its newline-ended lines, and a last one without.
std::uint64_t line_count(std::string_view text) {
  const auto newlines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::vector<ProposalIssue> header_issues(const mix::SetProgram& program) {
  std::vector<ProposalIssue> issues;
  if (program.tempo) {
    issues.push_back({"rule:live-header", "a live set keeps the tempo it started with",
                      "leave out the tempo line", program.tempo->line, std::nullopt});
  }
  if (program.name) {
    issues.push_back({"rule:live-header", "a live set keeps its name", "leave out the set line",
                      program.set_line, std::nullopt});
  }
  return issues;
}

std::uint32_t next_whole_bar(double bar) {
  const double next = std::ceil(bar);
  if (!(next > 0)) return 0;
  if (next >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(next);
}

}  // namespace

ProposalVerdict apply_proposal(const std::vector<Entry>& entries, std::string_view text,
                               std::int64_t now_ms, const CheckMixText& check_mix_text) {
  if (text::trim(text).empty()) {
    return refused({"rule:live-empty", "the proposal is empty", "write mix lines: deck lines or at-blocks",
                    0, std::nullopt});
  }
  const mix::SetParse parsed = mix::parse_set(text);
  if (const auto* failure = std::get_if<Diagnostic>(&parsed)) {
    return refused({failure->rule, failure->message, failure->remedy, failure->line, std::nullopt});
  }
  if (std::vector<ProposalIssue> header = header_issues(std::get<mix::SetProgram>(parsed)); !header.empty()) {
    return ProposalVerdict{std::nullopt, std::move(header)};
  }

  // The record's program, then the proposal: line held + k is the
  // proposal's line k.
  std::string combined = record_mix_text(entries);
  const std::uint64_t held = line_count(combined);
  std::string_view proposal = text;
  while (proposal.ends_with('\n')) proposal.remove_suffix(1);
  combined += proposal;
  combined += '\n';
  // The set's mix text is one program, which the checker reads only up to
  // its size: past it nothing more could ever be taken, so the refusal
  // says what makes room.
  if (combined.size() > lexer::kLargestProgramBytes) {
    return refused({"rule:live-size",
                    "the set's mix text is at most " + std::to_string(lexer::kLargestProgramBytes) +
                        " bytes, and this proposal would take it to " + std::to_string(combined.size()),
                    "end the set, take the lines it has played out of set.mix, and host it again", 0,
                    std::nullopt});
  }

  const mix::SetCheck check = check_mix_text(combined);
  ProposalVerdict verdict;
  for (const Diagnostic& d : check.report.diagnostics) {
    if (d.severity != Severity::error) continue;
    verdict.issues.push_back({d.rule, d.message, d.remedy, d.line > held ? d.line - held : 0, std::nullopt});
  }
  if (!verdict.issues.empty()) return verdict;
  if (!check.plan) {
    return refused({"rule:live-check", "the set does not check with this", "check the set", 0, std::nullopt});
  }

  const mix::MixPlan& plan = *check.plan;
  const auto bar_of = [&](const mix::PlanBlock& block) { return block.frame / plan.bar_frames + 1; };
  for (const mix::PlanBlock& block : plan.blocks) {
    if (block.line <= held) continue;
    const double bar = bar_of(block);
    if (!verdict.acting_bar || bar < *verdict.acting_bar) verdict.acting_bar = bar;
  }
  if (!verdict.acting_bar) return verdict;

  const PlayState clock = record_clock(entries);
  if (!clock.playing) return verdict;
  const double now_bar = bar_at(clock, now_ms, plan.tempo);
  const double acting = *verdict.acting_bar;
  if (!(now_bar + 2 > acting)) return verdict;

  std::uint64_t late_line = 0;
  for (const mix::PlanBlock& block : plan.blocks) {
    if (block.line > held && bar_of(block) < now_bar + 2) {
      late_line = block.line - held;
      break;
    }
  }
  const std::uint32_t next = next_whole_bar(now_bar + 2);
  return refused({"rule:live-late",
                  "this acts at bar " + lexer::fixed_text(acting, 2) + ", but the set is already at bar " +
                      lexer::fixed_text(now_bar, 2),
                  "next possible: bar " + std::to_string(next), late_line, next});
}

}  // namespace sorvani::live
