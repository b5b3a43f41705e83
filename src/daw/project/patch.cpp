/*
 * Carries out patch operations on a session's mixer strips: setting a strip's fields and adding,
 * replacing or removing its inserts. Each operation is dispatched by its type to an apply
 * overload, which resolves the target text to a strip inside the session and edits it in place.
 * Effects arriving as JSON are parsed and range-checked before the strip is looked up. An
 * operation that fails has changed nothing itself, but earlier ones in the list have already taken
 * effect.
 */
#include "daw/project/patch.h"

#include <algorithm>
#include <string>

#include "daw/dsp/insert_params.h"
#include "records/insert.h"
#include "records/session.h"

namespace sorvani::project {
namespace {

// Gives a pointer into the list itself, so edits reach the session; null when no item has the id.
template <class List>
auto* find_by_id(List& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

Error no_insert(std::string_view target, std::uint64_t index) {
  return Error(std::string(target) + " has no insert " + std::to_string(index));
}

Status apply(Session& session, const PatchSet& op) {
  auto strip = strip_for_target(session, op.target);
  if (!strip) return strip.error();
  Strip& s = **strip;
  if (op.field == "gain_db") {
    if (!op.value.is_number()) return Error("gain_db needs a number");
    // Out-of-range numbers are pulled in, not refused: 30 is stored as 24 and -120 as -96. Inserts
    // differ, as insert_from_value refuses them.
    s.gain_db = std::clamp(op.value.as_number(), kMinPatchGainDb, kMaxPatchGainDb);
  } else if (op.field == "pan") {
    if (!op.value.is_number()) return Error("pan needs a number");
    s.pan = std::clamp(op.value.as_number(), -1.0, 1.0);
  } else if (op.field == "mute") {
    if (op.value.kind() != json::Value::Kind::Bool) return Error("mute needs true or false");
    s.mute = op.value.as_bool();
  } else if (op.field == "solo") {
    if (op.value.kind() != json::Value::Kind::Bool) return Error("solo needs true or false");
    s.solo = op.value.as_bool();
  } else {
    return Error("field " + op.field + ": one of gain_db, pan, mute, solo");
  }
  return ok_status();
}

Status apply(Session& session, const PatchInsert& op) {
  auto insert = insert_from_value(op.effect);
  if (!insert) return insert.error();
  auto strip = strip_for_target(session, op.target);
  if (!strip) return strip.error();
  auto& chain = (*strip)->inserts;
  // Without an index the insert goes last, and an index past the end does the same: with 3
  // inserts, 9 becomes 3. The minimum is taken in 64 bits, before the cast could narrow a large
  // index.
  const std::size_t at = op.index ? static_cast<std::size_t>(std::min<std::uint64_t>(*op.index, chain.size()))
                                  : chain.size();
  chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), std::move(insert).value());
  return ok_status();
}

Status apply(Session& session, const PatchUpdateInsert& op) {
  auto insert = insert_from_value(op.effect);
  if (!insert) return insert.error();
  auto strip = strip_for_target(session, op.target);
  if (!strip) return strip.error();
  auto& chain = (*strip)->inserts;
  // Stricter than inserting: the index must name an existing insert, so one equal to the chain's
  // size is refused.
  if (op.index >= chain.size()) return no_insert(op.target, op.index);
  chain[op.index] = std::move(insert).value();
  return ok_status();
}

Status apply(Session& session, const PatchRemoveInsert& op) {
  auto strip = strip_for_target(session, op.target);
  if (!strip) return strip.error();
  auto& chain = (*strip)->inserts;
  if (op.index >= chain.size()) return no_insert(op.target, op.index);
  // Later inserts move down by one, so following operations in the same patch must count from the
  // shortened chain. After removing insert 0, index 0 means the former insert 1.
  chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(op.index));
  return ok_status();
}

}  // namespace

Result<Strip*> strip_for_target(Session& session, std::string_view target) {
  constexpr std::string_view kTrack = "track:";
  constexpr std::string_view kBus = "bus:";
  if (target == "master") return &session.master;
  if (target.starts_with(kTrack)) {
    // Everything after the prefix is the id, further colons included: "track:a:b" looks for "a:b".
    const std::string_view id = target.substr(kTrack.size());
    if (Track* track = find_by_id(session.tracks, id)) return &track->strip;
    return Error("no track " + std::string(id));
  }
  if (target.starts_with(kBus)) {
    const std::string_view id = target.substr(kBus.size());
    if (Bus* bus = find_by_id(session.buses, id)) return &bus->strip;
    return Error("no bus " + std::string(id));
  }
  return Error("target " + std::string(target) + ": write master, track:<id> or bus:<id>");
}

Result<Insert> insert_from_value(const json::Value& value) {
  auto insert = read_json_value<Insert>(value);
  if (!insert) return Error("effect: " + insert.error().text());
  // A proposal is a new setting: a number its processor would only clamp
  // is refused, so the mix holds what was asked for.
  if (auto refused = dsp::insert_range_refusal(insert.value().effect)) return Error("effect: " + *refused);
  return std::move(insert).value();
}

Status apply_patch_op(Session& session, const PatchOp& op) {
  // The cast hands std::visit the variant that PatchOp derives from. Overload resolution then
  // picks the apply for each alternative, so a new kind of operation needs its own overload before
  // this compiles.
  return std::visit([&](const auto& alternative) { return apply(session, alternative); },
                    static_cast<const PatchOp::variant&>(op));
}

Status apply_patch(Session& session, const std::vector<PatchOp>& ops) {
  for (const PatchOp& op : ops) {
    if (Status applied = apply_patch_op(session, op); !applied) return applied;
  }
  return ok_status();
}

}  // namespace sorvani::project
