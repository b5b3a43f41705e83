#include <algorithm>
#include <utility>
#include <variant>

#include "base/json/value.h"
#include "lang/lexer/forms.h"
#include "lang/mix/program.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/service.h"
#include "lunvik/live_session/shared_tracks.h"
#include "lunvik/live_session/status_view.h"

namespace sorvani::live_session {
namespace {

// The programs named in a refusal of a record past its ceiling.
constexpr std::size_t kLargestNamed = 3;

// The tempo line a set.mix that states none is hosted with: the tempo its
// check plays it at (its first deck's). A live set keeps the tempo it
// starts with, so its clock, its lateness rule, its renders and its guests
// then all count the same bars. After a first set line, else at the top.
std::string with_stated_tempo(const std::string& mix, double tempo) {
  const std::string line = "tempo " + lexer::number_text(tempo) + "  -- stated when the set was hosted\n";
  const mix::SetParse parsed = mix::parse_set(mix);
  const auto* program = std::get_if<mix::SetProgram>(&parsed);
  if (!program || program->set_line != 1) return line + mix;
  const std::size_t end = mix.find('\n');
  if (end == std::string::npos) return mix + "\n" + line;
  return mix.substr(0, end + 1) + line + mix.substr(end + 1);
}

bool states_tempo(const std::string& mix) {
  const mix::SetParse parsed = mix::parse_set(mix);
  const auto* program = std::get_if<mix::SetProgram>(&parsed);
  return program && program->tempo;
}

// The set's mix text as its hosting starts it: set.mix, with the tempo the
// check found stated when set.mix states none. Refused when the set does
// not check, or does not check once its tempo is stated (a first deck whose
// tempo is no set tempo).
Result<std::string> hosted_mix(const live::OpenSet& open) {
  const std::string mix = live::read_set_mix(open.folder);
  const mix::SetCheck check = live::check_set_folder(open, mix);
  if (!check.report.accepted) return fail(ErrorKind::refused, std::string(kSetDoesNotCheck));
  if (!check.plan || states_tempo(mix)) return mix;
  std::string stated = with_stated_tempo(mix, check.plan->tempo);
  const mix::SetCheck restated = live::check_set_folder(open, stated);
  if (!restated.report.accepted || !restated.plan || restated.plan->tempo != check.plan->tempo) {
    return fail(ErrorKind::refused, "the set states no tempo, and it plays at " +
                                        lexer::fixed_text(check.plan->tempo, 2) +
                                        " BPM, which a live set cannot keep: write a tempo line at the top of "
                                        "set.mix, then host it");
  }
  return stated;
}

// How many bytes a text takes in record.json: as a JSON string.
std::size_t stored_text_bytes(const std::string& text) { return json::write_value_compact(json::Value(text)).size(); }

}  // namespace

std::string megabytes_text(std::size_t bytes) {
  return lexer::fixed_text(static_cast<double>(bytes) / (1u << 20), 2) + " MB";
}

RecordFile starting_record(std::string set, const std::string& player, std::int64_t now_ms,
                           std::vector<SharedTrack> tracks, std::vector<ProgramFile> programs, std::string mix) {
  Record record = live::new_live_record(set);
  live::append_record_entry(record, player, now_ms, ActTracks{std::move(tracks)});
  for (ProgramFile& program : programs) {
    live::append_record_entry(record, player, now_ms, ActFile{std::move(program.name), std::move(program.text)});
  }
  live::append_record_entry(record, player, now_ms, ActMix{std::move(mix), std::nullopt});
  return RecordFile{std::move(record.set), std::move(record.entries), live::random_code()};
}

std::string largest_parts_text(const std::vector<ProgramFile>& programs, const std::string& mix) {
  std::vector<std::pair<std::size_t, std::string>> parts;
  for (const ProgramFile& program : programs) {
    parts.emplace_back(stored_text_bytes(program.text), program.name);
  }
  parts.emplace_back(stored_text_bytes(mix), "set.mix");
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Parts too small to show in hundredths of a megabyte free nothing.
  std::erase_if(parts, [](const auto& part) { return part.first < (1u << 20) / 200; });
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < kLargestNamed; ++i) {
    if (i > 0) out += ", ";
    out += parts[i].second + " " + megabytes_text(parts[i].first);
  }
  if (parts.size() > kLargestNamed) out += ", \u2026";
  return out;
}

Result<RecordFile> hosted_record(const live::OpenSet& open, const std::string& player) {
  Result<std::string> mix = hosted_mix(open);
  if (!mix) return std::move(mix).error();
  if (guest_file_readable(open.folder)) return fail(ErrorKind::conflict, std::string(kFollowedSet));
  std::vector<ProgramFile> programs = set_program_files(open.folder);
  RecordFile record = starting_record(open.name, player, live::unix_millis_now(), shared_tracks_of_set(open.set),
                                      programs, *mix);
  const std::size_t bytes = record_file_text(record).size();
  if (bytes > kMostContentRecordBytes) {
    return fail(ErrorKind::refused, "the set would start a live record of " + megabytes_text(bytes) +
                                        ", past the 8 MB it holds (64 KB of them kept for playing and "
                                        "stopping): take programs the set does not use out of its folder, "
                                        "or lines it does not need out of set.mix (the largest: " +
                                        largest_parts_text(programs, *mix) + "), then host it");
  }
  return record;
}

boost::asio::awaitable<Result<json::Value>> begin_hosting(LiveState& live, std::filesystem::path home,
                                                          LiveSession session) {
  LiveWriteGuard held = co_await live.live.write();
  // Another request may have stored a session while this one bound its
  // listener: that one stays, and this one's server goes with `session`.
  if (held->has_value()) co_return fail(ErrorKind::conflict, std::string(kAlreadyLive));
  session.peers = read_peers_file(live.files, home, session.set);
  auto saving = save_session_files(live, home, session, kMostContentRecordBytes);
  if (Status saved = co_await std::move(saving); !saved) {
    co_return fail(ErrorKind::internal, "could not save the live files: " + saved.error().message);
  }
  json::Value view = live_status_view(session);
  store_session(live, held, std::move(session));
  co_return view;
}

}  // namespace sorvani::live_session
