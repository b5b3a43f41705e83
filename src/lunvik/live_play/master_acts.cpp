#include "lunvik/live_play/master_acts.h"

#include <utility>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/task.h"
#include "base/fs/fs.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/proposal.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_play/proposal_files.h"
#include "lunvik/live_play/shared_tracks.h"
#include "lunvik/live_play/start_stop.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/shared_tracks.h"

namespace sorvani::live_play {
namespace {

namespace net = boost::asio;
using live_session::LiveSession;

// Appends `acts` by the session's player at `now_ms` and saves; a failed
// save takes them out again and is the result. A play's or stop's moment
// is reckoned from the same `now_ms`, read once: two readings a
// millisecond apart put a play "2999 ms ahead" of its own entry.
// Gives the record's length before them.
std::size_t append_acts(LiveSession& session, std::string_view by, std::vector<Act> acts,
                        std::int64_t now_ms) {
  const std::size_t before = session.record.entries.size();
  for (Act& act : acts) live::append_record_entry(session.record, by, now_ms, std::move(act));
  return before;
}

// Saves the live files; a failed save takes the entries after `before` out
// again and is the result.
Result<std::uint64_t> save_or_drop(MasterPlace& place, LiveSession& session, std::size_t before) {
  Status saved = live_session::save_live_files(place.live.files, place.home, session);
  if (!saved) {
    session.record.entries.resize(before);
    return std::move(saved).error().or_kind(ErrorKind::internal);
  }
  return session.record.entries.size();
}

Result<std::uint64_t> append_and_save(MasterPlace& place, LiveSession& session, std::string_view by,
                                      std::vector<Act> acts, std::int64_t now_ms) {
  const std::size_t before = append_acts(session, by, std::move(acts), now_ms);
  return save_or_drop(place, session, before);
}

Verdict refused_with(ProposalIssue issue) {
  Verdict verdict;
  verdict.refusals.push_back(std::move(issue));
  return verdict;
}

ProposalIssue ended_issue(std::string message, std::string remedy) {
  return {"rule:live-ended", std::move(message), std::move(remedy), 0, std::nullopt};
}

// A proposal judged on the blocking pool: the mix checker reads the
// set's programs (the proposal's from memory) and is long work.
net::awaitable<Result<live::ProposalVerdict>> judge_proposal(live::OpenSet open, std::vector<Entry> entries,
                                                             Proposal proposal, std::int64_t now_ms) {
  return async::spawn_blocking([open = std::move(open), entries = std::move(entries),
                                proposal = std::move(proposal), now_ms] {
    if (std::optional<ProposalIssue> refusal = record_size_refusal(entries, proposal)) {
      return live::ProposalVerdict{std::nullopt, {std::move(*refusal)}};
    }
    const live::CheckMixText check = [&](std::string_view text) {
      return live::check_set_folder(open, text, proposal.files);
    };
    return live::apply_proposal(entries, proposal.text, now_ms, check);
  });
}

constexpr std::chrono::seconds kEndedServerGrace{2};

net::awaitable<void> hold_for_grace(live_session::OwnedTask server) {
  net::steady_timer timer(co_await net::this_coro::executor, kEndedServerGrace);
  co_await timer.async_wait(net::use_awaitable);
  server.abort();
}

std::string without_trailing_newlines(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace

net::awaitable<Result<std::uint64_t>> start_live_set(MasterPlace place, std::optional<double> bar) {
  auto held = co_await place.live.live.write();
  if (!*held || (*held)->is_guest) co_return fail(ErrorKind::conflict, std::string(kOnlyMasterStarts));
  LiveSession& session = **held;
  const std::int64_t now = live::unix_millis_now();
  Result<Act> act = play_act(session.record.entries, bar, now);
  if (!act) co_return std::move(act).error();
  std::vector<Act> acts;
  acts.push_back(std::move(*act));
  co_return append_and_save(place, session, session.me, std::move(acts), now);
}

net::awaitable<Result<std::uint64_t>> stop_live_set(MasterPlace place) {
  auto held = co_await place.live.live.write();
  if (!*held || (*held)->is_guest) co_return fail(ErrorKind::conflict, std::string(kOnlyMasterStops));
  LiveSession& session = **held;
  const std::int64_t now = live::unix_millis_now();
  Result<Act> act = stop_act(session.record.entries, now);
  if (!act) co_return std::move(act).error();
  std::vector<Act> acts;
  acts.push_back(std::move(*act));
  co_return append_and_save(place, session, session.me, std::move(acts), now);
}

net::awaitable<Result<TakenProposal>> take_proposal(MasterPlace place, std::string by, Proposal proposal) {
  if (std::optional<ProposalIssue> refusal = proposal_files_refusal(proposal)) {
    co_return TakenProposal{refused_with(std::move(*refusal)), std::nullopt};
  }
  auto held = co_await place.live.live.write();
  if (!*held || (*held)->is_guest) {
    co_return TakenProposal{
        refused_with(ended_issue("the master is not hosting the set", "ask the master to host it again")),
        std::nullopt};
  }
  LiveSession& session = **held;
  std::optional<live::OpenSet> open;
  {
    live::SetReadGuard slot = co_await place.sets.read();
    if (*slot && (*slot)->name == session.set) open = **slot;
  }
  if (!open) {
    co_return TakenProposal{
        refused_with(ended_issue("the master has another set open", "ask the master to open the set")),
        std::nullopt};
  }
  // Each file goes inside the set's folder, links included.
  for (const auto& [name, text] : proposal.files) {
    if (!fs::confine(open->folder, name, fs::ConfineOptions{true})) {
      co_return TakenProposal{
          refused_with({"rule:live-file", json::debug_quoted(name) + " is not a .klx file inside the set",
                        "name a .klx file by a path inside the set's folder", 0, std::nullopt}),
          std::nullopt};
    }
  }

  const std::int64_t now = live::unix_millis_now();
  auto judging = judge_proposal(*open, session.record.entries, proposal, now);
  Result<live::ProposalVerdict> judged = co_await std::move(judging);
  if (!judged) co_return std::move(judged).error().or_kind(ErrorKind::internal);
  if (!judged->accepted()) {
    Verdict verdict;
    verdict.refusals = std::move(judged->issues);
    co_return TakenProposal{std::move(verdict), std::nullopt};
  }

  std::vector<Act> acts;
  for (auto& [name, text] : proposal.files) acts.push_back(ActFile{name, text});
  const bool playing = live::record_clock(session.record.entries).playing;
  acts.push_back(ActMix{without_trailing_newlines(proposal.text),
                        playing ? judged->acting_bar : std::nullopt});
  const std::size_t before = append_acts(session, by, std::move(acts), live::unix_millis_now());
  // The programs and set.mix are written first and the record after them:
  // a crash between the two leaves set.mix ahead of the record by a
  // proposal nobody was told of, never behind one that was accepted.
  std::string mix = live::record_mix_text(session.record.entries);
  Result<live::ReplacedFiles> written =
      co_await place.sets.write_live_change(open->folder, proposal.files, std::move(mix));
  if (!written) {
    session.record.entries.resize(before);
    co_return std::move(written).error().or_kind(ErrorKind::internal);
  }
  Result<std::uint64_t> length = save_or_drop(place, session, before);
  if (!length) {
    co_await place.sets.restore_files(std::move(*written));
    co_return std::move(length).error();
  }
  Verdict verdict;
  verdict.accepted = true;
  verdict.seq = *length;
  verdict.at_bar = judged->acting_bar;
  co_return TakenProposal{std::move(verdict), *length};
}

json::Value verdict_value(const Verdict& verdict) {
  json::Value::Object reply;
  reply.emplace("accepted", json::Value(verdict.accepted));
  if (verdict.accepted) {
    reply.emplace("at_bar", verdict.at_bar ? json::Value(*verdict.at_bar) : json::Value());
    reply.emplace("seq", json::Value(verdict.seq));
    return json::Value(std::move(reply));
  }
  json::Value::Array refusals;
  for (const ProposalIssue& issue : verdict.refusals) refusals.push_back(to_json_value(issue));
  reply.emplace("refusals", json::Value(std::move(refusals)));
  return json::Value(std::move(reply));
}

net::awaitable<std::optional<Verdict>> guest_refusal(live::SetStore& sets, std::vector<Entry> entries,
                                                     Proposal proposal, std::int64_t master_now_ms) {
  if (std::optional<ProposalIssue> refusal = proposal_files_refusal(proposal)) {
    co_return refused_with(std::move(*refusal));
  }
  std::optional<live::OpenSet> open;
  {
    live::SetReadGuard slot = co_await sets.read();
    if (*slot) open = **slot;
  }
  if (!open) co_return std::nullopt;
  auto judging = judge_proposal(std::move(*open), std::move(entries), std::move(proposal), master_now_ms);
  Result<live::ProposalVerdict> judged = co_await std::move(judging);
  if (!judged || judged->accepted()) co_return std::nullopt;
  Verdict verdict;
  verdict.refusals = std::move(judged->issues);
  co_return verdict;
}

net::awaitable<bool> end_live_session(LiveState& live, const Path& home) {
  std::optional<LiveSession> taken;
  {
    auto held = co_await live.live.write();
    taken = std::move(*held);
    held->reset();
  }
  if (!taken) co_return false;
  // Record polls that wait on the master hear at once that the set ended.
  live.changes.send(taken->record.entries.size());
  // A tailnet server is let go a moment later, so that those polls can
  // still answer that the set ended before its listener closes.
  if (taken->server.has_task()) {
    const net::any_io_executor executor = co_await net::this_coro::executor;
    auto grace = [server = std::move(taken->server)]() mutable { return hold_for_grace(std::move(server)); };
    async::spawn_task(executor, std::move(grace), "ended-server");
  }
  if (taken->is_guest) {
    (void)fs::remove_file(live_session::live_folder(home, taken->set) / live_session::kGuestFileName);
  }
  co_return true;
}

net::awaitable<std::optional<std::string>> live_track_edit_guard(LiveState& live) {
  auto held = co_await live.live.read();
  if (!*held) co_return std::nullopt;
  if ((*held)->is_guest) co_return std::string(kFollowsMaster);
  if (live::record_clock((*held)->record.entries).playing) co_return std::string(kPlayingTrackEdit);
  co_return std::nullopt;
}

net::awaitable<std::optional<std::uint64_t>> share_track_changes(MasterPlace place) {
  auto held = co_await place.live.live.write();
  if (!*held || (*held)->is_guest) co_return std::nullopt;
  LiveSession& session = **held;
  std::vector<SharedTrack> next;
  {
    live::SetReadGuard slot = co_await place.sets.read();
    if (!*slot || (*slot)->name != session.set) co_return std::nullopt;
    next = live_session::shared_tracks_of_set((*slot)->set);
  }
  if (!shared_tracks_changed(latest_shared_tracks(session.record.entries), next)) co_return std::nullopt;
  std::vector<Act> acts;
  acts.push_back(ActTracks{std::move(next)});
  Result<std::uint64_t> length =
      append_and_save(place, session, session.me, std::move(acts), live::unix_millis_now());
  if (!length) co_return std::nullopt;
  co_return *length;
}

net::awaitable<Result<Path>> shared_track_file(MasterPlace place, std::string hash) {
  {
    auto held = co_await place.live.live.read();
    if (!*held || !shared_track_by_hash((*held)->record.entries, hash)) {
      co_return fail(ErrorKind::not_found, "not a track of this set");
    }
  }
  live::SetReadGuard slot = co_await place.sets.read();
  if (*slot) {
    for (const SetTrack& track : (*slot)->set.tracks) {
      if (track.hash == hash) co_return Path(track.file);
    }
  }
  co_return fail(ErrorKind::not_found, "the master no longer has this track");
}

}  // namespace sorvani::live_play
