/*
 * Answers a preview request with the MIDI messages the open set would give over a span of bars,
 * without sending any. The query is parsed and its span checked on the coroutine; then the mapping
 * in force is copied and the set is held for reading while a blocking job checks it and maps it to
 * events. The job returns either the finished JSON or the reason the set was refused, and the
 * coroutine turns that into the response.
 */
#include "lunvik/midi/routes/preview_route.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/body.h"
#include "base/json/value.h"
#include "base/text/text.h"
#include "lunvik/live/set_store.h"
#include "lunvik/midi/mapping.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/routes/status.h"
#include "lunvik/midi/routes/transport_route.h"
#include "server/state/app_state.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::midi {

// The preview's query: the span in bars from 1, and whether the clock
// pulses are listed.
struct PreviewQuery {
  double from_bar = 0;
  double to_bar = 0;
  bool clock = false;
};

}  // namespace sorvani::midi

namespace sorvani::json {
// The specialization has to stand in the json namespace, and it names PreviewQuery, which is why
// that type is declared ahead of it in a namespace block of its own. json::read_query reads the
// query through this table.
template <>
struct Record<midi::PreviewQuery> {
  static constexpr std::string_view name = "PreviewQuery";
  static constexpr auto fields = Fields{
      field("from_bar", &midi::PreviewQuery::from_bar),
      field("to_bar", &midi::PreviewQuery::to_bar),
      field("clock", &midi::PreviewQuery::clock, defaulted),
  };
};
}  // namespace sorvani::json

namespace sorvani::midi {

// Both tests are written as negated conditions so that NaN is refused: each comparison with NaN is
// false. Bars 1 to 2 pass, while 2 to 2 is refused as an empty span.
std::optional<std::string_view> preview_span_refusal(double from_bar, double to_bar) {
  if (!(from_bar >= 1 && to_bar > from_bar)) return kPreviewSpan;
  // Bounded, so that no span reaches a position the frames cannot hold
  // exactly (an infinite to_bar included).
  if (!(to_bar <= kLastBar)) return kPreviewTooFar;
  return std::nullopt;
}

namespace {

constexpr std::string_view kNoSetOpen = "no set is open";

// The preview of the open set, or the refusal when it does not check.
struct PreviewOutcome {
  std::string reply;  // compact JSON
  std::optional<std::string> refused;
};

// The size is tested first, so an event with no bytes is never indexed.
bool is_clock_pulse(const MidiEvent& event) {
  return event.bytes.size() == 1 && event.bytes[0] == 0xF8;
}

PreviewOutcome preview_of_set(const live::OpenSet& set, const MidiMap& map,
                              const PreviewQuery& query) {
  const mix::SetCheck check = live::check_set_folder(set, live::read_set_mix(set.folder));
  if (!check.plan) {
    return {{}, "the set does not check (" + text::counted(check.report.diagnostics.size(), "problem") + ")"};
  }
  const SetLayout& layout = *check.plan;
  // Parallel to the set's tracks: a track without an analysis gets a null entry, so the indexes
  // still line up. The pointers refer into the set, which must outlive the mapping.
  std::vector<const Analysis*> analyses;
  analyses.reserve(set.set.tracks.size());
  for (const SetTrack& track : set.set.tracks) {
    analyses.push_back(track.analysis ? &*track.analysis : nullptr);
  }
  // Bars count from 1 and frames from 0, hence the subtraction: with 100000 frames to a bar, bars
  // 3 to 5 become frames 200000 to 400000.
  const std::vector<MidiEvent> events =
      set_midi_events(layout, analyses, map, (query.from_bar - 1) * layout.bar_frames,
                      (query.to_bar - 1) * layout.bar_frames);
  // Counts the pulses of the whole span whether or not the query asks for them to be listed, so
  // the total is reported either way.
  std::uint64_t clocks = 0;
  for (const MidiEvent& event : events) clocks += is_clock_pulse(event) ? 1 : 0;
  json::Value::Object reply;
  reply.emplace("clocks", json::Value(clocks));
  reply.emplace("messages", midi_messages_json(events, layout.bar_frames, query.clock));
  reply.emplace("tempo", json::Value(layout.tempo));  // null when not finite
  return {json::write_value_compact(json::Value(std::move(reply))), std::nullopt};
}

boost::asio::awaitable<http::Response> handle_preview(std::shared_ptr<server::AppState> state,
                                                      PreviewQuery query) {
  if (std::optional<std::string_view> refused =
          preview_span_refusal(query.from_bar, query.to_bar)) {
    co_return server::json_error(422, *refused);
  }
  const MidiMap map = midi_out_of(*state).settings.copy().map;
  auto store = state->subsystems.share<live::SetStore>();
  // Read-held through the check and the mapping, which run on the blocking
  // pool: a change of the set waits for the preview.
  live::SetReadGuard open = co_await store->read();
  if (!*open) co_return server::json_error(409, kNoSetOpen);
  // The job captures the set, the mapping and the query as values of its own, so it does not refer
  // to this coroutine's locals from the pool thread.
  auto job = [set = **open, map, query] { return preview_of_set(set, map, query); };
  auto running = server::run_blocking_job(*state, "midi preview", std::move(job));
  Result<PreviewOutcome> outcome = co_await std::move(running);
  // Two different failures: here the job itself failed and gave no outcome, while below it
  // finished but found that the set does not check, which is answered with 422.
  if (!outcome) co_return http::error_reply(outcome.error());
  if (outcome->refused) co_return server::json_error(422, *outcome->refused);
  co_return http::json_reply(std::move(outcome->reply));
}

boost::asio::awaitable<http::Response> preview_route(std::shared_ptr<server::AppState> state,
                                                     http::Request& request) {
  auto query = http::extract_query<PreviewQuery>(request, json::read_query<PreviewQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  co_return co_await handle_preview(std::move(state), std::move(query).value());
}

}  // namespace

// The endpoint keeps the state for as long as the route exists and hands each request its own
// shared reference.
http::Endpoint midi_preview_handler(std::shared_ptr<server::AppState> state) {
  return http::Endpoint([state](http::Request& request) { return preview_route(state, request); });
}

}  // namespace sorvani::midi
