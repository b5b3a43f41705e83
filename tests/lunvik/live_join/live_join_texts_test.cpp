// The fixed texts of friends, invites and a guest's downloads, from their
// case files.

#include <gtest/gtest.h>

#include <sstream>

#include "lunvik/live_join/friends.h"
#include "lunvik/live_join/invite.h"
#include "lunvik/live_join/sync_plan.h"
#include "support/text_cases.h"

namespace sorvani::live_join {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// Turns the inputs of each case file into the text a friend or guest would see, for comparison
// with the outputs the case names. Friend names and invites each give one result, either the
// accepted values or the refusal's message. The sync cases share one folder and come in several
// forms, told apart by the sections they hold.
SORVANI_TEXT_CASES(LiveJoinFriendNames, "tests/lunvik/live_join/cases/friend_names",
                   [](const TextCase& c) {
                     Result<std::string> name = checked_friend_name(c.text("name"));
                     return Outputs{{"result", name ? "accepted: " + *name + "\n"
                                                    : "refused: " + name.error().message + "\n"}};
                   });

SORVANI_TEXT_CASES(LiveJoinInvites, "tests/lunvik/live_join/cases/invites", [](const TextCase& c) {
  Result<Invite> invite = read_invite(c.text("invite"));
  if (!invite) return Outputs{{"result", "refused: " + invite.error().message + "\n"}};
  // The folder name is worked out after the invite has been read, so an invite can show its
  // address, set and code and still end in a refusal.
  Result<std::string> folder = invite_folder_name(*invite);
  std::string result = "address: " + invite->address + "\nset: " + invite->set +
                       "\ncode: " + invite->code + "\n";
  result += folder ? "folder: " + *folder + "\n" : "refused: " + folder.error().message + "\n";
  return Outputs{{"result", result}};
});

std::string sync_texts_progress(const TextCase& c) {
  std::istringstream track(c.text("track"));
  FetchProgress progress;
  track >> progress.file_name >> progress.index >> progress.count >> progress.bytes;
  // A fixed start makes the texts depend on the case's milliseconds alone, not on the real clock.
  progress.start = progress.last = FetchProgress::Clock::time_point{} + std::chrono::hours(1);
  std::string texts = fetch_announcement(progress) + "\n";
  for (const std::string& line : c.lines("pieces")) {
    if (line.empty()) continue;
    std::istringstream piece(line);
    long long ms = 0;
    std::uint64_t received = 0;
    piece >> ms >> received;
    // Each time counts from the start, not from the piece before: 1000 then 1500 are half a second
    // apart.
    const auto now = progress.start + std::chrono::milliseconds(ms);
    // The same progress goes in for each piece, in the order of the lines. A piece that yields no
    // text adds no line.
    if (auto text = fetch_progress_text(progress, received, now)) texts += *text + "\n";
  }
  return texts;
}

std::string sync_texts_files(const TextCase& c) {
  std::vector<SharedTrack> tracks;
  for (const std::string& line : c.lines("tracks")) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    SharedTrack track;
    fields >> track.file_name >> track.hash;
    tracks.push_back(track);
  }
  // The names are settled for the whole list first, because each part file's name is chosen with
  // all of them at hand.
  const std::vector<std::string> names = local_track_names(tracks);
  std::string files;
  for (const std::string& name : names) files += name + " (" + part_file_name(name, names) + ")\n";
  return files;
}

SORVANI_TEXT_CASES(LiveJoinSyncTexts, "tests/lunvik/live_join/cases/sync_texts", [](const TextCase& c) {
  if (c.find("pieces")) return Outputs{{"texts", sync_texts_progress(c)}};
  if (c.find("tracks")) return Outputs{{"files", sync_texts_files(c)}};
  // Two forms have a "names" section, so the last section decides: "texts" asks for the verdict on
  // each track name, anything else falls through to the program names below.
  if (c.find("names") && c.entry().sections.back().name == "texts") {
    std::string texts;
    for (const std::string& name : c.lines("names")) {
      texts += is_track_file_name(name) ? "accepted\n" : bad_track_name_text(name) + "\n";
    }
    return Outputs{{"texts", texts}};
  }
  std::string written;
  for (const std::string& name : c.lines("names")) {
    written += name + ": " + (is_shared_program_name(name) ? "written" : "skipped") + "\n";
  }
  return Outputs{{"written", written}};
});

}  // namespace
}  // namespace sorvani::live_join
