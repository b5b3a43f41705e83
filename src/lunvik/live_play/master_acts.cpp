#include "lunvik/live_play/master_acts.h"

#include <utility>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/task.h"
#include "base/fs/fs.h"
#include "base/log/log.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/proposal.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_play/proposal_files.h"
#include "lunvik/live_play/shared_tracks.h"
#include "lunvik/live_play/start_stop.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/service.h"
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

// Saves the live files off the runtime, the live lock still held; a failed
// save takes the entries after `before` out again and is the result.
// `most_record_bytes` is what record.json may hold after the change.
net::awaitable<Result<std::uint64_t>> save_or_drop(MasterPlace& place, LiveSession& session, std::size_t before,
                                                   std::size_t most_record_bytes) {
  auto saving = live_session::save_session_files(place.live, place.home, session, most_record_bytes);
  Status saved = co_await std::move(saving);
  if (!saved) {
    session.record.entries.resize(before);
    co_return std::move(saved).error().or_kind(ErrorKind::internal);
  }
  co_return session.record.entries.size();
}

// The master's own acts may use the room hosting and proposals leave; all
// but a stop leave room for the stop that may follow, so that a playing set
// can always be stopped.
std::size_t most_bytes_after(const LiveSession& session, const std::vector<Act>& acts, std::int64_t now_ms) {
  const bool stop = acts.size() == 1 && std::holds_alternative<ActStop>(acts.front());
  if (stop) return live_session::kMostRecordBytes;
  return live_session::kMostRecordBytes - live_session::stop_entry_bytes(session.me, now_ms);
}

net::awaitable<Result<std::uint64_t>> append_and_save(MasterPlace& place, LiveSession& session,
                                                      std::string_view by, std::vector<Act> acts,
                                                      std::int64_t now_ms) {
  const std::size_t most = most_bytes_after(session, acts, now_ms);
  const std::size_t before = append_acts(session, by, std::move(acts), now_ms);
  auto saving = save_or_drop(place, session, before, most);
  Result<std::uint64_t> length = co_await std::move(saving);
  if (!length && length.error().kind == ErrorKind::too_large) {
    co_return fail(ErrorKind::conflict, std::string(live_session::kRecordFull));
  }
  co_return length;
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
    const live::CheckMixText check = [&](std::string_view text) {
      return live::check_set_folder(open, text, proposal.files);
    };
    return live::apply_proposal(entries, proposal.text, now_ms, check);
  });
}

// The refusal of a proposal that would take the record past what
// proposals may fill, with a remedy that works: hosting again when the set
// as it stands (the proposal taken) starts a record that fits, else what to
// take out of it. Blocking work: it counts a whole record.
net::awaitable<Result<ProposalIssue>> start_size_refusal(std::string set, std::vector<Entry> entries,
                                                         std::string me, Proposal proposal) {
  return async::spawn_blocking([set = std::move(set), entries = std::move(entries), me = std::move(me),
                                proposal = std::move(proposal)] {
    return record_full_refusal(set, entries, me, proposal);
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
  auto saving = append_and_save(place, session, session.me, std::move(acts), now);
  co_return co_await std::move(saving);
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
  auto saving = append_and_save(place, session, session.me, std::move(acts), now);
  co_return co_await std::move(saving);
}

namespace {

// Why the session cannot take a proposal now; none: it may. A guest's
// proposal names the hosting it was made against, and one made against an
// earlier hosting (or naming none) would land in a record its copy never
// follows.
std::optional<ProposalIssue> session_refusal(const std::optional<LiveSession>& held, const Proposer& proposer) {
  if (!held || held->is_guest) {
    return ended_issue("the master is not hosting the set", "ask the master to host it again");
  }
  if (proposer.guest && proposer.hosting != held->hosting) {
    return ended_issue(std::string(kEarlierHosting), "leave the set and join it again");
  }
  return std::nullopt;
}

// The open set when it is the session's, with every file of the proposal
// inside its folder (links included); else why not.
net::awaitable<std::variant<live::OpenSet, ProposalIssue>> proposal_set(live::SetStore& sets,
                                                                        const LiveSession& session,
                                                                        const Proposal& proposal) {
  live::SetReadGuard held = co_await sets.read();
  const live::OpenSetSlot& slot = *held;
  if (!slot || slot->name != session.set) {
    co_return ended_issue("the master has another set open", "ask the master to open the set");
  }
  for (const auto& [name, text] : proposal.files) {
    if (!fs::confine(slot->folder, name, fs::ConfineOptions{true})) {
      co_return ProposalIssue{"rule:live-file", json::debug_quoted(name) + " is not a .klx file inside the set",
                              "name a .klx file by a path inside the set's folder", 0, std::nullopt};
    }
  }
  co_return *slot;
}

// Appends the accepted proposal, writes its programs and set.mix, then
// saves the record: a crash between the two leaves set.mix ahead of the
// record by a proposal nobody was told of, never behind one that was
// accepted. A record that would pass what proposals may fill is refused
// (with its remedy), everything put back.
net::awaitable<Result<TakenProposal>> keep_proposal(MasterPlace& place, LiveSession& session,
                                                    const live::OpenSet& open, const Proposer& proposer,
                                                    Proposal proposal, const live::ProposalVerdict& judged) {
  std::vector<Act> acts;
  for (auto& [name, text] : proposal.files) acts.push_back(ActFile{name, text});
  const bool playing = live::record_clock(session.record.entries).playing;
  acts.push_back(ActMix{without_trailing_newlines(proposal.text), playing ? judged.acting_bar : std::nullopt});
  const std::size_t before = append_acts(session, proposer.by, std::move(acts), live::unix_millis_now());
  std::string mix = live::record_mix_text(session.record.entries);
  Result<live::ReplacedFiles> written =
      co_await place.sets.write_live_change(open.folder, proposal.files, std::move(mix));
  if (!written) {
    session.record.entries.resize(before);
    co_return std::move(written).error().or_kind(ErrorKind::internal);
  }
  auto saving = save_or_drop(place, session, before, live_session::kMostContentRecordBytes);
  Result<std::uint64_t> length = co_await std::move(saving);
  if (!length) {
    co_await place.sets.restore_files(std::move(*written));
    if (length.error().kind != ErrorKind::too_large) co_return std::move(length).error();
    auto refusing = start_size_refusal(session.set, session.record.entries, session.me, std::move(proposal));
    Result<ProposalIssue> refusal = co_await std::move(refusing);
    if (!refusal) co_return std::move(refusal).error().or_kind(ErrorKind::internal);
    co_return TakenProposal{refused_with(std::move(*refusal)), std::nullopt};
  }
  Verdict verdict;
  verdict.accepted = true;
  verdict.seq = *length;
  verdict.at_bar = judged.acting_bar;
  co_return TakenProposal{std::move(verdict), *length};
}

}  // namespace

net::awaitable<Result<TakenProposal>> take_proposal(MasterPlace place, Proposer proposer, Proposal proposal) {
  if (std::optional<ProposalIssue> refusal = proposal_files_refusal(proposal)) {
    co_return TakenProposal{refused_with(std::move(*refusal)), std::nullopt};
  }
  auto held = co_await place.live.live.write();
  if (std::optional<ProposalIssue> refusal = session_refusal(*held, proposer)) {
    co_return TakenProposal{refused_with(std::move(*refusal)), std::nullopt};
  }
  LiveSession& session = **held;
  std::variant<live::OpenSet, ProposalIssue> open = co_await proposal_set(place.sets, session, proposal);
  if (auto* refusal = std::get_if<ProposalIssue>(&open)) {
    co_return TakenProposal{refused_with(std::move(*refusal)), std::nullopt};
  }
  const live::OpenSet& set = std::get<live::OpenSet>(open);
  auto judging = judge_proposal(set, session.record.entries, proposal, live::unix_millis_now());
  Result<live::ProposalVerdict> judged = co_await std::move(judging);
  if (!judged) co_return std::move(judged).error().or_kind(ErrorKind::internal);
  if (!judged->accepted()) {
    Verdict verdict;
    verdict.refusals = std::move(judged->issues);
    co_return TakenProposal{std::move(verdict), std::nullopt};
  }
  auto keeping = keep_proposal(place, session, set, proposer, std::move(proposal), *judged);
  co_return co_await std::move(keeping);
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

net::awaitable<std::optional<std::string>> shared_tracks_refusal(LiveState& live, const SetFile& next) {
  std::vector<SharedTrack> tracks = live_session::shared_tracks_of_set(next);
  LiveSession copy;
  {
    auto held = co_await live.live.read();
    if (!*held || (*held)->is_guest || (*held)->set != next.name) co_return std::nullopt;
    if (!shared_tracks_changed(latest_shared_tracks((*held)->record.entries), tracks)) co_return std::nullopt;
    copy.me = (*held)->me;
    copy.record = (*held)->record;
    copy.hosting = (*held)->hosting;
  }
  // Counted as the save that shares them counts: the act appended to a
  // copy of the record, its stop's room kept.
  auto count = [copy = std::move(copy), tracks = std::move(tracks)]() mutable {
    const std::int64_t now_ms = live::unix_millis_now();
    std::vector<Act> acts;
    acts.push_back(ActTracks{std::move(tracks)});
    const std::size_t most = most_bytes_after(copy, acts, now_ms);
    append_acts(copy, copy.me, std::move(acts), now_ms);
    return live_session::record_file_text(live_session::live_files_content(copy).record).size() <= most;
  };
  Result<bool> fits = co_await async::spawn_blocking(std::move(count));
  if (fits && !*fits) co_return std::string(live_session::kRecordFull);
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
  auto saving = append_and_save(place, session, session.me, std::move(acts), live::unix_millis_now());
  Result<std::uint64_t> length = co_await std::move(saving);
  if (!length) {
    // The set's own change stands; its guests keep the list they had.
    log::get("sorvani")->warn("the changed tracks of the live set {} were not shared: {}", session.set,
                              length.error().message);
    co_return std::nullopt;
  }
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
