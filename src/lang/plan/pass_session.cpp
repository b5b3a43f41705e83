/*
 * Copies the base session and writes a pass's changes into the strips of the copy. Each change has
 * its window turned into frames once, then each of its targets is looked up and given the action.
 * Without a window the strip's own settings change; with one, a mute, a gain or an insert gets an
 * automation lane. Changes run in the given order, so gains add up and a later pan replaces an
 * earlier one.
 */
#include "lang/plan/pass_session.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>

namespace sorvani::plan {
namespace {

struct FrameWindow {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

std::optional<FrameWindow> change_window(const PlanChange& change, double rate) {
  if (change.from) {
    const std::uint64_t end = change.to ? seconds_to_frame(*change.to, rate) : kWindowOpenEnd;
    return FrameWindow{seconds_to_frame(std::max(*change.from, 0.0), rate), end};
  }
  if (change.to) return FrameWindow{0, seconds_to_frame(*change.to, rate)};
  return std::nullopt;
}

// The pointer leads into the session's own vectors, so it holds only until tracks or buses are
// added or removed.
Strip* target_strip(Session& session, const PlanTarget& target) {
  switch (target.kind) {
    case PlanTarget::Kind::master:
      return &session.master;
    case PlanTarget::Kind::bus:
      for (Bus& bus : session.buses)
        if (bus.id == target.id) return &bus.strip;
      return nullptr;
    case PlanTarget::Kind::track:
      for (Track& track : session.tracks)
        if (track.id == target.id) return &track.strip;
      return nullptr;
  }
  return nullptr;
}

void apply_action(Strip& strip, const PlanAction& action, const std::optional<FrameWindow>& window) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, MuteAction>) {
          if (window) strip.automation.push_back({window->from, window->to, MuteLane{}});
          else strip.mute = true;
        } else if constexpr (std::is_same_v<A, SoloAction>) {
          strip.solo = true;  // solo holds for the whole pass
        } else if constexpr (std::is_same_v<A, GainAction>) {
          if (window) strip.automation.push_back({window->from, window->to, GainLane{a.db}});
          else strip.gain_db += a.db;
        } else if constexpr (std::is_same_v<A, PanAction>) {
          strip.pan = a.value;  // pan holds for the whole pass
        } else {
          // Taken before the push, so it is the slot the new insert gets: 2 when two are there
          // already. The lane finds its insert by this position, so inserts must not be reordered
          // afterwards.
          const std::uint64_t index = strip.inserts.size();
          strip.inserts.push_back(a);
          if (window) strip.automation.push_back({window->from, window->to, InsertLane{index}});
        }
      },
      action);
}

}  // namespace

std::uint64_t seconds_to_frame(double seconds, double rate) {
  const double product = seconds * rate;
  // Written as a negation so that an undefined product also gives 0.
  if (!(product > 0)) return 0;
  // As a double this literal rounds up to 2^64, so whatever gets past it fits the cast below,
  // which would be undefined for a larger value.
  if (product >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(product);
}

Session plan_pass_session(const Session& base, const std::vector<PlanChange>& changes) {
  Session session = base;
  const double rate = static_cast<double>(session.sample_rate);
  for (const PlanChange& change : changes) {
    const std::optional<FrameWindow> window = change_window(change, rate);
    for (const PlanTarget& target : change.targets) {
      if (Strip* strip = target_strip(session, target)) apply_action(*strip, change.action, window);
    }
  }
  return session;
}

}  // namespace sorvani::plan
