#pragma once
// Values the set and live routes build from a live set: the compiled
// timeline the browser draws, a track's waveform peaks and the proposal a
// guest forwards to its master. All are sent as JSON values only; a
// non-finite float becomes null (an open end, silence).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/record.h"

namespace sorvani {

struct TimelineSegment {
  double from = 0.0;  // set frames
  double to = 0.0;    // infinite: no end
  double pos = 0.0;   // track seconds that sound at `from`
  double rate = 1.0;  // track seconds per set second
  std::optional<std::pair<double, double>> looped;  // [start, length], track seconds
  bool seamless = false;
};

struct ControlRamp {
  std::string control;  // "gain", "low", "mid", "high", "filter"
  double from = 0.0;
  double to = 0.0;
  double start = 0.0;  // dB for gain and bands; -infinity is silence
  double end = 0.0;
  std::uint64_t order = 0;
  std::uint64_t line = 0;
};

struct TimelineEffect {
  double from = 0.0;
  double to = 0.0;  // infinite: lasts to the end
  std::string label;
  std::uint64_t line = 0;
};

struct TimelineDeck {
  std::string id;
  std::uint64_t track = 0;  // index in the set's track list
  std::string track_id;
  std::vector<TimelineSegment> segments;
  std::vector<ControlRamp> controls;
  std::vector<TimelineEffect> effects;
};

struct SetTimeline {
  double tempo = 0.0;
  std::uint32_t sample_rate = 0;
  double bar_frames = 0.0;
  double length = 0.0;
  std::vector<TimelineDeck> decks;
  std::vector<std::pair<std::uint64_t, double>> blocks;  // [line, frame]
};

// The request record a guest's browser sends and the guest forwards.
struct Proposal {
  std::string text;
  std::vector<std::pair<std::string, std::string>> files;  // [name, text]; absent: none
};

// One reason for refusing a proposal, as the live routes answer it.
struct ProposalIssue {
  std::string rule;  // "rule:live-late", or the parser's and checker's rules
  std::string message;
  std::string remedy;
  std::uint64_t line = 0;  // a line of the proposal, from 1; 0 for none
  std::optional<std::uint32_t> next_bar;  // a late proposal: the first whole bar still possible
};

// null when the set has no timeline.
json::Value to_json_value(const std::optional<SetTimeline>& timeline);
// Each float widened to 64 bits; a non-finite one becomes null.
json::Value to_json_value(const std::vector<float>& peaks);
json::Value to_json_value(const Proposal& proposal);
// {"line", "message", "next_bar" (null when none), "remedy", "rule"}.
json::Value to_json_value(const ProposalIssue& issue);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<TimelineSegment> {
  static constexpr std::string_view name = "TimelineSegment";
  static constexpr auto fields = Fields{
      field("from", &TimelineSegment::from),     field("to", &TimelineSegment::to),
      field("pos", &TimelineSegment::pos),       field("rate", &TimelineSegment::rate),
      field("looped", &TimelineSegment::looped), field("seamless", &TimelineSegment::seamless),
  };
};

template <>
struct Record<ControlRamp> {
  static constexpr std::string_view name = "ControlRamp";
  static constexpr auto fields = Fields{
      field("control", &ControlRamp::control), field("from", &ControlRamp::from),
      field("to", &ControlRamp::to),           field("start", &ControlRamp::start),
      field("end", &ControlRamp::end),         field("order", &ControlRamp::order),
      field("line", &ControlRamp::line),
  };
};

template <>
struct Record<TimelineEffect> {
  static constexpr std::string_view name = "TimelineEffect";
  static constexpr auto fields = Fields{
      field("from", &TimelineEffect::from),
      field("to", &TimelineEffect::to),
      field("label", &TimelineEffect::label),
      field("line", &TimelineEffect::line),
  };
};

template <>
struct Record<TimelineDeck> {
  static constexpr std::string_view name = "TimelineDeck";
  static constexpr auto fields = Fields{
      field("id", &TimelineDeck::id),
      field("track", &TimelineDeck::track),
      field("track_id", &TimelineDeck::track_id),
      field("segments", &TimelineDeck::segments),
      field("controls", &TimelineDeck::controls),
      field("effects", &TimelineDeck::effects),
  };
};

template <>
struct Record<SetTimeline> {
  static constexpr std::string_view name = "SetTimeline";
  static constexpr auto fields = Fields{
      field("tempo", &SetTimeline::tempo),
      field("sample_rate", &SetTimeline::sample_rate),
      field("bar_frames", &SetTimeline::bar_frames),
      field("length", &SetTimeline::length),
      field("decks", &SetTimeline::decks),
      field("blocks", &SetTimeline::blocks),
  };
};

template <>
struct Record<Proposal> {
  static constexpr std::string_view name = "Proposal";
  static constexpr auto fields = Fields{
      field("text", &Proposal::text),
      field("files", &Proposal::files, defaulted),
  };
};

template <>
struct Record<ProposalIssue> {
  static constexpr std::string_view name = "ProposalIssue";
  static constexpr auto fields = Fields{
      field("rule", &ProposalIssue::rule),
      field("message", &ProposalIssue::message),
      field("remedy", &ProposalIssue::remedy),
      field("line", &ProposalIssue::line),
      field("next_bar", &ProposalIssue::next_bar),
  };
};

}  // namespace sorvani::json
