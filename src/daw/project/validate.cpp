/*
 * Checks a session against fixed limits and words the first problem found as an Error that names
 * the place. Each check gives an empty optional when its value is fine, and its caller returns at
 * once on a filled one, so the order of the checks decides which message the producer sees.
 * first_problem goes from session-wide values to the master strip, buses, tracks, reference and
 * sections, and validate_session turns its answer into a Status. The loading functions run that
 * validation straight after load_session, so what they give back has passed every check here.
 */
#include "daw/project/validate.h"

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json/number_text.h"
#include "daw/dsp/insert_load.h"
#include "daw/project/session_file.h"
#include "daw/project/session_store.h"
#include "records/insert.h"
#include "records/session.h"

namespace sorvani::project {
namespace {

// As the session file writes numbers ("120.0", "0.5"); "NaN", "inf" and
// "-inf" for what no file holds.
std::string number_text(double value) {
  // The range checks in first_problem also refuse NaN and the infinities, so a message may have to
  // print them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return json::f64_text(value);
}

std::optional<Error> problem(std::string message) { return Error(std::move(message)); }

// With "track a" and "pan" the message reads "track a: pan is not a finite number".
std::optional<Error> check_finite(std::string_view where, std::string_view key, double value) {
  if (std::isfinite(value)) return std::nullopt;
  return problem(std::string(where) + ": " + std::string(key) + " is not a finite number");
}

// Every float parameter of the effect, named by its key.
std::optional<Error> check_effect(const std::string& where, const Effect& effect) {
  // The effect's own field list in json::Record supplies the keys and member pointers, so a double
  // parameter added to that list is checked with no change here.
  return std::visit(
      [&](const auto& params) -> std::optional<Error> {
        using P = std::remove_cvref_t<decltype(params)>;
        std::optional<Error> found;
        json::apply_fields(
            [&](const auto&... spec) {
              (
                  [&](const auto& s) {
                    using M = typename std::remove_cvref_t<decltype(s)>::member_type;
                    // Decided at compile time for each field: check_finite is only compiled for
                    // members whose type is exactly double.
                    if constexpr (std::is_same_v<M, double>) {
                      // The fold runs through all the fields without an early exit, so this guard
                      // keeps the first problem from being overwritten.
                      if (!found) found = check_finite(where, s.key, params.*s.member);
                    }
                  }(spec),
                  ...);
            },
            json::Record<P>::fields);
        return found;
      },
      effect);
}

struct Limits {
  std::uint64_t max_frames;
};

// The limit itself passes and one frame more is refused. Each value is held to it alone; no sums
// are formed here.
std::optional<Error> check_frames(const std::string& where, std::string_view what,
                                  std::uint64_t value, const Limits& limits) {
  if (value <= limits.max_frames) return std::nullopt;
  return problem(where + ": " + std::string(what) + " " + std::to_string(value) +
                 " lies beyond 24 hours of audio");
}

// Shared by the master, the buses and the tracks; `where` carries the owner's name into each
// message. Inserts and automation lanes are counted from 0, as in "bus drums insert 0".
std::optional<Error> check_strip(const std::string& where, const Strip& strip,
                                 const Limits& limits) {
  if (auto e = check_finite(where, "gain_db", strip.gain_db)) return e;
  if (auto e = check_finite(where, "pan", strip.pan)) return e;
  for (std::size_t i = 0; i < strip.inserts.size(); ++i) {
    if (auto e = check_effect(where + " insert " + std::to_string(i), strip.inserts[i].effect)) {
      return e;
    }
  }
  for (std::size_t i = 0; i < strip.automation.size(); ++i) {
    const Automation& lane = strip.automation[i];
    const std::string at = where + " automation " + std::to_string(i);
    if (auto e = check_frames(at, "from", lane.from, limits)) return e;
    if (auto e = check_frames(at, "to", lane.to, limits)) return e;
    // get_if gives null for the other kinds of lane, which pass once their frame range has been
    // checked.
    if (const auto* gain = std::get_if<GainLane>(&lane.change)) {
      if (auto e = check_finite(at, "db", gain->db)) return e;
    }
  }
  return std::nullopt;
}

// `kind` is "track" or "bus"; ids must be safe and unique within the kind.
std::optional<Error> check_id(std::string_view kind, std::string_view kinds, std::size_t position,
                              const std::string& id, std::set<std::string_view>& seen) {
  const std::string k(kind);
  // With no id to quote, the message falls back on the position, counted from 1: the first track
  // gives "track 1 has no id". is_safe_id refuses an empty id as well, so this test must come
  // first to keep its own wording.
  if (id.empty()) return problem(k + " " + std::to_string(position + 1) + " has no id");
  if (!is_safe_id(id)) {
    return problem(k + " id \"" + id +
                   "\": an id is 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'");
  }
  // insert reports false when the id is already present. The set holds views into the session's
  // strings, so the session must outlive it and stay unchanged while it is in use.
  if (!seen.insert(id).second) return problem("two " + std::string(kinds) + " have the id " + id);
  return std::nullopt;
}

std::optional<Error> check_track(const Track& track, const Limits& limits) {
  const std::string where = "track " + track.id;
  if (auto e = check_frames(where, "offset", track.offset, limits)) return e;
  if (auto e = check_frames(where, "frames", track.frames, limits)) return e;
  for (std::size_t i = 0; i < track.clips.size(); ++i) {
    const Clip& clip = track.clips[i];
    const std::string at = where + " clip " + std::to_string(i);
    if (auto e = check_frames(at, "start", clip.start, limits)) return e;
    if (auto e = check_frames(at, "source", clip.source, limits)) return e;
    if (auto e = check_frames(at, "length", clip.length, limits)) return e;
  }
  return check_strip(where, track.strip, limits);
}

std::optional<Error> check_reference(const Reference& reference, const Limits& limits) {
  if (auto e = check_frames("reference", "offset", reference.offset, limits)) return e;
  // The reference's frames count at its own rate, which may differ.
  const std::uint64_t own_limit = std::uint64_t{kMaxSampleRate} * kMaxSessionSeconds;
  // The highest accepted rate is used, 768000 * 86400 = 66,355,200,000 frames, while the offset
  // above is held to the limit of the session's own rate.
  if (reference.frames > own_limit) {
    return problem("reference: frames " + std::to_string(reference.frames) +
                   " lies beyond 24 hours of audio");
  }
  return std::nullopt;
}

// Both bars may equal kMaxBar: 100000 passes, 100001 is refused.
std::optional<Error> check_section(const Section& section) {
  if (section.start_bar <= kMaxBar && section.end_bar <= kMaxBar) return std::nullopt;
  return problem("section " + section.id + ": a section's bars are 0 to " +
                 std::to_string(kMaxBar));
}

std::optional<Error> first_problem(const Session& session) {
  if (session.sample_rate < kMinSampleRate || session.sample_rate > kMaxSampleRate) {
    return problem("sample rate " + std::to_string(session.sample_rate) +
                   " Hz: a session runs at 8000 to 768000 Hz");
  }
  // Written as a negated range because NaN fails every comparison: `tempo < min || tempo > max`
  // would let it through. Exactly 20 and 999 pass.
  if (!(session.tempo >= kMinTempo && session.tempo <= kMaxTempo)) {
    return problem("tempo " + number_text(session.tempo) + ": a session's tempo is 20 to 999 BPM");
  }
  // The negated comparison refuses NaN and positive infinity; isfinite is there for negative
  // infinity, which lies below the maximum.
  if (!(session.tail_seconds <= kMaxTailSeconds) || !std::isfinite(session.tail_seconds)) {
    return problem("tail_seconds " + number_text(session.tail_seconds) +
                   ": a tail is at most 3600 seconds");
  }
  // The counts are checked before any loop over the tracks or buses, so an oversized session is
  // refused without walking it. 1024 tracks pass, 1025 do not.
  if (session.tracks.size() > kMostTracks) {
    return problem("a session holds at most " + std::to_string(kMostTracks) + " tracks, and this one has " +
                   std::to_string(session.tracks.size()) + ": bounce some of them into stems");
  }
  if (session.buses.size() > kMostBuses) {
    return problem("a session holds at most " + std::to_string(kMostBuses) + " buses, and this one has " +
                   std::to_string(session.buses.size()) + ": route some of their tracks through fewer buses");
  }
  // The rate and tempo handed over here have already passed their range checks above.
  if (auto load = dsp::insert_load_problem(session_strips(session), session.sample_rate, session.tempo)) return problem(dsp::insert_load_text(*load));
  // At 48000 Hz this is 48000 * 86400 = 4,147,200,000 frames; at higher rates it no longer fits in
  // 32 bits.
  const Limits limits{std::uint64_t{session.sample_rate} * kMaxSessionSeconds};
  if (auto e = check_strip("master", session.master, limits)) return e;

  std::set<std::string_view> bus_ids;
  for (std::size_t i = 0; i < session.buses.size(); ++i) {
    const Bus& bus = session.buses[i];
    // The id is checked before the strip because the strip's messages are built from it.
    if (auto e = check_id("bus", "buses", i, bus.id, bus_ids)) return e;
    if (auto e = check_strip("bus " + bus.id, bus.strip, limits)) return e;
  }
  // A set apart from the buses' one, so a track and a bus may share an id.
  std::set<std::string_view> track_ids;
  for (std::size_t i = 0; i < session.tracks.size(); ++i) {
    const Track& track = session.tracks[i];
    if (auto e = check_id("track", "tracks", i, track.id, track_ids)) return e;
    if (auto e = check_track(track, limits)) return e;
  }
  if (session.reference) {
    if (auto e = check_reference(*session.reference, limits)) return e;
  }
  for (const Section& section : session.sections) {
    if (auto e = check_section(section)) return e;
  }
  return std::nullopt;
}

}  // namespace

bool is_safe_id(std::string_view id) {
  // The empty test must come before front(), which is undefined on an empty view. Refusing a
  // leading dot rules out "." and ".." as well as hidden file names.
  if (id.empty() || id.size() > kMaxIdLength || id.front() == '.') return false;
  for (unsigned char c : id) {
    // Explicit ranges keep the answer independent of the locale. Every byte of a non-ASCII UTF-8
    // letter falls outside them, as do '/' and '\'.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

Status validate_session(const Session& session) {
  if (auto e = first_problem(session)) return std::move(*e);
  return ok_status();
}

Status check_session_change(const Session& session, const Session& changed) {
  Status after = validate_session(changed);
  // A change is only blamed for a problem it brings in: if the session was already refused, the
  // answer is ok even when `changed` is refused too. The older session is validated only when
  // `changed` fails.
  if (after || !validate_session(session)) return ok_status();
  return after;
}

Result<Session> load_checked_session(const std::filesystem::path& dir) {
  auto session = load_session(dir);
  // A failure to load passes on as it is; only a validation problem gets the "session.json: "
  // prefix below.
  if (!session) return session;
  if (Status valid = validate_session(*session); !valid) {
    return Error("session.json: " + valid.error().message);
  }
  return session;
}

std::vector<std::string> track_ids(const Session& session) {
  std::vector<std::string> ids;
  ids.reserve(session.tracks.size());
  for (const Track& track : session.tracks) ids.push_back(track.id);
  return ids;
}

Result<Project> load_checked_project(const std::filesystem::path& dir) {
  auto session = load_checked_session(dir);
  if (!session) return std::move(session).error();
  return Project{project_name(dir), dir, std::move(session).value()};
}

}  // namespace sorvani::project
