/*
 * Writes WAV files into a temporary folder, imports the folder and compares the resulting session
 * and report with expected values. The fixture's helpers create the stems first and then run the
 * import, which sees the folder as it stands at that moment, so each file has to exist before the
 * call. File names decide names, roles, ids and order, while the headers decide session rate,
 * offsets and which files are skipped. Text cases cover imports of a folder as a whole through the
 * message they return, and a last test pins the order of the roles.
 */
#include "daw/import/stem_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/session.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/shown_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "wav_bytes.h"

namespace sorvani::import {
namespace {

// Inside this namespace plain testing:: means the WAV helpers of sorvani::import::testing. That is
// why GoogleTest is written ::testing and the shared support code sorvani::testing; shortening
// either one would look in the wrong namespace.
class StemImportTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test starts with its own folder and never
  // sees the stems of another one.
  sorvani::testing::TempFolder folder;
  std::vector<std::string> no_words;

  // A stem without a time reference gets no bext chunk at all, which differs from a time reference
  // of 0: only stems that carry one count in positioned_by_bext.
  void stem(const std::string& name, std::uint32_t rate = 48000, std::uint16_t channels = 2,
            std::optional<std::uint64_t> time_reference = std::nullopt) {
    testing::write_stem(folder.path(), name, rate, channels, time_reference);
  }

  std::string path_of(const std::string& name) const { return folder.file(name); }

  // Uses EXPECT and an early return because ASSERT macros only work in functions that return void.
  // The name and tempo are fixed to "song" and 120.0, which the session test compares against. The
  // error text is streamed only when the check fails, so error() is not touched on success.
  StemImport import(const std::vector<std::string>& exclude = {},
                    const std::optional<std::string>& reference = std::nullopt) {
    auto result = import_stems(folder.path(), "song", 120.0, exclude, reference);
    EXPECT_TRUE(result.ok()) << result.error().message;
    if (!result.ok()) return {};
    return std::move(result).value();
  }

  static std::vector<std::string> names(const Session& session) {
    std::vector<std::string> out;
    for (const auto& t : session.tracks) out.push_back(t.name);
    return out;
  }

  static std::vector<std::string> ids(const Session& session) {
    std::vector<std::string> out;
    for (const auto& t : session.tracks) out.push_back(t.id);
    return out;
  }

  // The list is sorted here so that the expectations don't depend on the order in which the
  // listing returns the files. The sort compares bytes, which puts capitals first: "KICK.WAV",
  // "Song bounce.wav", "bass.wav", "kick.Wav".
  std::vector<std::string> listed_names(const std::vector<std::string>& exclude) {
    auto listed = list_wav_files(folder.path(), exclude);
    EXPECT_TRUE(listed.ok());
    std::vector<std::string> out;
    for (const auto& p : listed.value()) out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Of the seven files four count as WAV files: the extension matches in any mix of case, but
// "kick.wave" and "kick" don't have it, and ".wav" is a bare name with no extension. "KICK.WAV"
// and "kick.Wav" stay two files only on a file system that tells case apart.
TEST_F(StemImportTest, ListsWavFilesByExtensionAndExcludeWords) {
  for (const char* name : {"KICK.WAV", "kick.Wav", "kick.wave", ".wav", "kick", "Song bounce.wav",
                           "bass.wav"}) {
    stem(name);
  }
  // The listing stays in the folder itself: neither "sub" nor the WAV file inside it may turn up
  // below.
  std::filesystem::create_directory(folder / "sub");
  testing::write_stem(folder / "sub", "deep.wav");

  EXPECT_EQ(listed_names({"bounce"}), (std::vector<std::string>{"KICK.WAV", "bass.wav", "kick.Wav"}));
  EXPECT_EQ(listed_names({""}),
            (std::vector<std::string>{"KICK.WAV", "Song bounce.wav", "bass.wav", "kick.Wav"}));
  // Exclude words match case-sensitively.
  EXPECT_EQ(listed_names({"KICK"}),
            (std::vector<std::string>{"Song bounce.wav", "bass.wav", "kick.Wav"}));
}

TEST_F(StemImportTest, ExcludedFilesAppearNowhere) {
  stem("Song Kick.wav");
  // Six channels would put this file in the skipped list if it were looked at. The empty list
  // below therefore shows that exclude words act before the header checks, and not merely that the
  // file made no track.
  stem("Song bounce.wav", 48000, 6);
  const StemImport result = import({"bounce"});
  EXPECT_EQ(result.report.imported, 1u);
  EXPECT_TRUE(result.report.skipped.empty());
}

// One folder of files and the session expected from it. names, ids and roles run in parallel:
// entry i of each belongs to track i of the session, which need not be file i.
struct NamingCase {
  const char* title;
  std::vector<std::string> files;
  std::vector<std::string> names;  // in session order
  std::vector<std::string> ids;
  std::vector<std::string> roles;
};

TEST_F(StemImportTest, NamesRolesAndIdsFollowTheFileNames) {
  // Two traced examples. "Drums_Loop1" and "Drums_Loop2" share "Drums_Loop", which is cut back to
  // the separator, so "Drums_" goes and "Loop1" no longer holds a word that gives a role. "Bass
  // Kick" matches two roles and becomes drums, as "SEND FX Drum" becomes send. Role words are
  // case-sensitive: "Pad" is a pad, "pad" is other. Ids are lower-case and numbered in session
  // order, so "pad", which comes last, gets "pad-2".
  const std::vector<NamingCase> cases = {
      {"common prefix cut at its last separator",
       {"Song A_Kick.wav", "Song A_Snare.wav"}, {"Kick", "Snare"}, {"kick", "snare"},
       {"drums", "drums"}},
      {"a prefix without separator stays",
       {"Kick.wav", "Kicker.wav"}, {"Kick", "Kicker"}, {"kick", "kicker"}, {"drums", "drums"}},
      {"a lone stem loses Stems_", {"Stems_Bass.wav"}, {"Bass"}, {"bass"}, {"bass"}},
      {"the role comes after the prefix is gone",
       {"Drums_Loop1.wav", "Drums_Loop2.wav"}, {"Loop1", "Loop2"}, {"loop1", "loop2"},
       {"other", "other"}},
      {"the first row of the table wins",
       {"Bass Kick.wav", "SEND FX Drum.wav", "bass.wav"}, {"Bass Kick", "SEND FX Drum", "bass"},
       {"bass-kick", "send-fx-drum", "bass"}, {"drums", "send", "other"}},
      {"equal names get numbered ids",
       {"Kick.wav", "Stems_Kick.wav"}, {"Kick", "Kick"}, {"kick", "kick-2"}, {"drums", "drums"}},
      {"an empty name is a track", {"Stems_.wav"}, {""}, {"track"}, {"other"}},
      {"session order by role, then lower-case name",
       {"Mix Vox.wav", "Mix Lead.wav", "Mix pad.wav", "Mix Pad.wav", "Mix Sub.wav", "Mix Riser.wav",
        "Mix Hat.wav"},
       {"Sub", "Lead", "Pad", "Vox", "Riser", "Hat", "pad"},
       {"sub", "lead", "pad", "vox", "riser", "hat", "pad-2"},
       {"bass", "synth", "pad", "voice", "fx", "other", "other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case needs a folder of its own, because the prefix, the ids and the order depend on all
    // the files found together; leftovers from an earlier case would change them.
    sorvani::testing::TempFolder case_folder;
    for (const auto& f : c.files) testing::write_stem(case_folder.path(), f);
    auto result = import_stems(case_folder.path(), "song", 120.0, no_words, std::nullopt);
    // Ends the whole test on a failed import, since the lines below read the session; the
    // remaining cases are then not run.
    ASSERT_TRUE(result.ok()) << result.error().message;
    const Session& s = *result->session;
    EXPECT_EQ(names(s), c.names);
    EXPECT_EQ(ids(s), c.ids);
    std::vector<std::string> roles;
    for (const auto& t : s.tracks) roles.push_back(t.role);
    EXPECT_EQ(roles, c.roles);
  }
}

// Three stems in two roles: the tracks come out as Kick, Snare, Bass, because drums rank before
// bass and names only order tracks within a role.
TEST_F(StemImportTest, BuildsTheSessionTracksAndBuses) {
  stem("Song Kick.wav", 48000, 2);
  stem("Song Bass.wav", 48000, 1);
  stem("Song Snare.wav", 48000, 2);
  const StemImport result = import();
  const Session& s = *result.session;
  EXPECT_EQ(s.name, "song");
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.tempo, 120.0);
  // Neither this value nor the colours below are passed in; the import sets them itself, so
  // changing one of its defaults has to be matched here.
  EXPECT_EQ(s.tail_seconds, 4.0);
  EXPECT_FALSE(s.reference.has_value());
  EXPECT_TRUE(s.sections.empty());
  ASSERT_EQ(s.tracks.size(), 3u);

  const Track& kick = s.tracks[0];
  EXPECT_EQ(kick.id, "kick");
  EXPECT_EQ(kick.file, path_of("Song Kick.wav"));
  // The track has the colour of its bus, compared again at buses[0].
  EXPECT_EQ(kick.colour, "#e05a3c");
  EXPECT_EQ(kick.bus, "drums");
  // write_stem always writes 10 frames, whatever the rate and channel count.
  EXPECT_EQ(kick.frames, 10u);
  EXPECT_EQ(kick.channels, 2);
  EXPECT_TRUE(kick.clips.empty());
  EXPECT_EQ(s.tracks[2].channels, 1);

  // Kick and Snare share one bus, so three tracks give two buses, in the order in which the roles
  // appear among the tracks.
  ASSERT_EQ(s.buses.size(), 2u);
  EXPECT_EQ(s.buses[0].id, "drums");
  EXPECT_EQ(s.buses[0].name, "drums");
  EXPECT_EQ(s.buses[0].colour, "#e05a3c");
  EXPECT_EQ(s.buses[1].id, "bass");
  EXPECT_EQ(s.buses[1].colour, "#3060d0");
  EXPECT_EQ(result.report.imported, 3u);
  EXPECT_EQ(result.report.sample_rate, 48000u);
}

// Two files at 44100 Hz outvote one at 48000 Hz, even though the higher rate would win a tie.
TEST_F(StemImportTest, TheMostCommonRateWinsAndOthersAreSkipped) {
  stem("a Kick.wav", 44100);
  stem("b Snare.wav", 44100);
  stem("c Bass.wav", 48000);
  const StemImport result = import();
  EXPECT_EQ(result.session->sample_rate, 44100u);
  ASSERT_EQ(result.report.skipped.size(), 1u);
  EXPECT_EQ(result.report.skipped[0].file, path_of("c Bass.wav"));
  // The full sentence is compared, with the file's own rate first and the session's second, so
  // rewording the reason in the import breaks this test.
  EXPECT_EQ(result.report.skipped[0].reason,
            "48000 Hz; the session runs at 44100 Hz and nothing here resamples");
}

// With one file at each rate the count decides nothing, and 48000 is taken over 44100.
TEST_F(StemImportTest, ATieGoesToTheHigherRate) {
  stem("a Kick.wav", 44100);
  stem("b Snare.wav", 48000);
  EXPECT_EQ(import().session->sample_rate, 48000u);
}

// The earliest time reference, 96000, becomes the origin: Snare lands at 0 and Kick at 100000 -
// 96000 = 4000. Hi Hat has none and starts at 0. By name alone Kick would come before Snare, so
// the order also shows that the offset is compared first.
TEST_F(StemImportTest, TimeReferencesPlaceTracksFromTheEarliest) {
  stem("s Kick.wav", 48000, 2, 100000);
  stem("s Snare.wav", 48000, 2, 96000);
  stem("s Hi Hat.wav", 48000, 2);
  const StemImport result = import();
  std::vector<std::pair<std::string, std::uint64_t>> offsets;
  for (const auto& t : result.session->tracks) offsets.emplace_back(t.name, t.offset);
  // Offset sorts before name within a role.
  EXPECT_EQ(offsets, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"Hi Hat", 0}, {"Snare", 0}, {"Kick", 4000}}));
  // Snare counts although its offset is 0: what matters is that the file carries a time reference,
  // not that it moved the track.
  EXPECT_EQ(result.report.positioned_by_bext, 2u);
}

// The origin is taken over more than the imported tracks. The surround stem is left out, yet its
// 20000 is the earliest reference, which puts Kick at 50000 - 20000 = 30000. Taken from the
// imported tracks alone the origin would be Kick's own time and the offset 0, and the stem would
// lose its place relative to the recording.
TEST_F(StemImportTest, ASkippedSurroundStemStillSetsTheOrigin) {
  stem("s Kick.wav", 48000, 2, 50000);
  stem("s Surround.wav", 48000, 6, 20000);
  const StemImport result = import();
  ASSERT_EQ(result.session->tracks.size(), 1u);
  EXPECT_EQ(result.session->tracks[0].offset, 30000u);
  ASSERT_EQ(result.report.skipped.size(), 1u);
  EXPECT_EQ(result.report.skipped[0].reason, "6 channels; only mono and stereo mix");
}

// Losing all stems to the channel rule is still a successful import; the caller learns of it from
// the counts in the report and not from an error.
TEST_F(StemImportTest, EveryStemSkippedIsAnEmptySession) {
  stem("a.wav", 48000, 6);
  stem("b.wav", 48000, 6);
  const StemImport result = import();
  EXPECT_TRUE(result.session->tracks.empty());
  EXPECT_TRUE(result.session->buses.empty());
  EXPECT_EQ(result.report.imported, 0u);
  EXPECT_EQ(result.report.skipped.size(), 2u);
}

// Two names hold the word and the first by name becomes the reference. "Master B" is not dropped:
// it stays a normal track next to "Song Kick", which gives the two tracks counted below.
TEST_F(StemImportTest, PicksTheReferenceByAWordInItsName) {
  stem("Master A.wav", 44100, 2);
  stem("Master B.wav", 48000, 2);
  stem("Song Kick.wav", 48000, 2);
  const StemImport result = import({}, std::string("Master"));
  ASSERT_TRUE(result.session->reference.has_value());
  const Reference& ref = *result.session->reference;
  // Taken although its rate is not the session's.
  EXPECT_EQ(ref.name, "Master A");
  EXPECT_EQ(ref.file, path_of("Master A.wav"));
  EXPECT_EQ(ref.sample_rate, 44100u);
  EXPECT_EQ(ref.frames, 10u);
  EXPECT_EQ(ref.channels, 2);
  EXPECT_EQ(ref.offset, 0u);
  EXPECT_EQ(result.session->tracks.size(), 2u);

  // A word made only of spaces picks nothing, and the match is case-sensitive, so "master" doesn't
  // find "Master A". In both cases the import itself still succeeds.
  EXPECT_FALSE(import({}, std::string("   ")).session->reference.has_value());
  EXPECT_FALSE(import({}, std::string("master")).session->reference.has_value());
}

// The exclude words are applied before the reference is looked for, so the only file holding
// "Master" is already gone. It isn't reported as skipped either.
TEST_F(StemImportTest, AnExcludedFileCannotBecomeTheReference) {
  stem("Master bounce.wav");
  stem("Song Kick.wav");
  const StemImport result = import({"bounce"}, std::string("Master"));
  EXPECT_FALSE(result.session->reference.has_value());
  EXPECT_TRUE(result.report.skipped.empty());
}

// The report is grouped by cause and not sorted by name across groups: files whose header can't be
// used, then channel counts, then rates, then the reference. That is why "f Broken too" comes
// right after "a broken". Within the first group the files are in name order.
TEST_F(StemImportTest, SkippedFilesAreReportedInTheirGroups) {
  // Twelve bytes are enough to fill a RIFF header, so the file is refused for its tags and not for
  // being too short.
  testing::write_file(folder / "a broken.wav", {'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 0});
  stem("b Surround.wav", 48000, 6);
  stem("c Kick.wav", 48000, 2);
  // The session runs at 48000 Hz whether or not the surround stem has a vote: without it "c Kick"
  // and "d Slow" tie, and the higher rate wins.
  stem("d Slow.wav", 44100, 2);
  // A valid RIFF/WAVE header with no chunks after it. Because the file was picked as the
  // reference, its reason carries the "reference: " prefix and the session goes on without one.
  testing::write_file(folder / "e Master.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  stem("f Broken too.wav", 48000, 0);
  const StemImport result = import({}, std::string("Master"));
  EXPECT_FALSE(result.session->reference.has_value());
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : result.report.skipped) skipped.emplace_back(s.file, s.reason);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {path_of("a broken.wav"), "not a RIFF/WAVE file"},
                         {path_of("f Broken too.wav"), "no usable fmt chunk"},
                         {path_of("b Surround.wav"), "6 channels; only mono and stereo mix"},
                         {path_of("d Slow.wav"),
                          "44100 Hz; the session runs at 48000 Hz and nothing here resamples"},
                         {path_of("e Master.wav"), "reference: no data chunk"},
                     }));
  EXPECT_EQ(result.report.imported, 1u);
}

// Opening a FIFO for reading normally blocks until a writer opens it, so the import has to find
// out what kind of file it is before it opens it. had_to_release tells whether something was stuck
// waiting on the pipe.
TEST_F(StemImportTest, AFifoNamedLikeAStemIsSkippedWithoutWaitingOnIt) {
  stem("a Kick.wav", 48000, 2);
  sorvani::testing::Fifo fifo(folder / "b Pipe.wav");
  const StemImport result = import();
  EXPECT_FALSE(fifo.had_to_release()) << "the import waited on the FIFO";
  EXPECT_EQ(result.report.imported, 1u);
  ASSERT_EQ(result.report.skipped.size(), 1u);
  EXPECT_EQ(result.report.skipped[0].file, path_of("b Pipe.wav"));
  EXPECT_EQ(result.report.skipped[0].reason, "not a regular file");
}

TEST_F(StemImportTest, ImportsRealStemsMadeBySoxAndFfmpeg) {
  using sorvani::testing::ffmpeg;
  using sorvani::testing::sox;
  // The synth length sets the frame count checked below: 1 second at 48000 Hz is 48000 frames.
  ASSERT_TRUE(sox({"-n", "-r", "48000", "-c", "2", "-b", "24", folder.file("Tune Drums.wav"),
                   "synth", "1", "sine", "60"}));
  ASSERT_TRUE(sox({"-n", "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32",
                   folder.file("Tune Bass.wav"), "synth", "0.5", "sine", "50"}));
  ASSERT_TRUE(sox({"-n", "-r", "44100", "-c", "2", "-b", "16", folder.file("Tune Keys.wav"),
                   "synth", "0.5", "sine", "440"}));
  // The name ends in ".part", so neither tool can tell the format from the extension; hence "-t
  // wav" for sox and "-f wav" for ffmpeg.
  const std::string plain = folder.file("vox.tmp.wav.part");
  ASSERT_TRUE(sox({"-n", "-t", "wav", "-r", "48000", "-c", "2", "-b", "16", plain, "synth",
                   "0.5", "sine", "330"}));
  // ffmpeg writes the bext chunk that holds the time reference only when write_bext is on.
  ASSERT_TRUE(ffmpeg({"-f", "wav", "-i", plain, "-write_bext", "1", "-metadata",
                      "time_reference=96000", folder.file("Tune Vox.wav")}));
  std::filesystem::remove(plain);

  const StemImport result = import();
  // Three files at 48000 Hz outvote Keys at 44100 Hz, which is left to the skipped list. The
  // shared "Tune " is cut from the names, and the order follows the roles drums, bass and voice.
  EXPECT_EQ(names(*result.session), (std::vector<std::string>{"Drums", "Bass", "Vox"}));
  EXPECT_EQ(result.session->tracks[0].frames, 48000u);
  EXPECT_EQ(result.session->tracks[1].channels, 1);
  // The only time reference is its own origin.
  EXPECT_EQ(result.session->tracks[2].offset, 0u);
  EXPECT_EQ(result.report.positioned_by_bext, 1u);
  ASSERT_EQ(result.report.skipped.size(), 1u);
  EXPECT_EQ(result.report.skipped[0].file, path_of("Tune Keys.wav"));
}

// An import of the folder of stems ("<stems>" in the text), or of "folder"
// below it; "stems": the WAV stems it holds, "folders": folders named like
// WAV files, "reference": the reference's name. refused: what the import
// tells.
SORVANI_TEXT_CASES(StemImportRefused, "tests/daw/import/cases/import_refused",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder stems;
                     // A section that is absent reads as an empty list, so a case only has to
                     // write down what it needs.
                     const auto lines = [&](const char* section) {
                       return c.find(section) ? c.lines(section) : std::vector<std::string>{};
                     };
                     for (const std::string& name : lines("stems")) {
                       testing::write_stem(stems.path(), name, 48000, 2, std::nullopt);
                     }
                     for (const std::string& name : lines("folders")) {
                       std::filesystem::create_directory(stems / name);
                     }
                     std::optional<std::string> reference;
                     if (c.find("reference")) reference = c.lines("reference").at(0);
                     // The folder is only named here, not created: unless the case also lists it
                     // under "folders" or "stems", the import gets a path that doesn't exist.
                     const auto folder = c.find("folder") ? stems / c.lines("folder").at(0) : stems.path();
                     auto imported = import_stems(folder, "song", 120.0, {}, reference);
                     const std::string told = imported.ok() ? "imported" : imported.error().message;
                     // The temporary folder has another path on each run, so it is replaced by
                     // "<stems>" before the text is compared.
                     return sorvani::testing::Outputs{
                         {"refused", sorvani::testing::shown_with(told, stems.path(), "<stems>") + "\n"}};
                   });

TEST(StemRoleRank, OrdersTheRolesOfASession) {
  const std::vector<std::string> roles = {"drums", "bass", "synth", "pad",
                                          "voice", "fx",   "send",  "other"};
  // The list is in session order, so the index is the expected rank: "drums" is 0 and "other" is
  // 7. A role that isn't known, such as the capitalised "Drums", gets 99 and sorts behind them
  // all.
  for (std::size_t i = 0; i < roles.size(); ++i) {
    EXPECT_EQ(stem_role_rank(roles[i]), static_cast<int>(i)) << roles[i];
  }
  EXPECT_EQ(stem_role_rank("Drums"), 99);
  EXPECT_EQ(stem_role_rank(""), 99);
}

}  // namespace
}  // namespace sorvani::import
