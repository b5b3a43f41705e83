/*
 * Sends import requests to a running studio through curl, then checks the reply against what the
 * import left behind: the project folder, its session.json, the remembered last project, the
 * project open in the store and the announced event. The fixture starts one studio for each test
 * and keeps two temporary folders, one for the stems an import is pointed at and one for request
 * files and other material. Tests write small WAV files first, post a body naming their folder,
 * and read the results back from disk and from the studio's state. The refusal cases build the
 * same fixture by hand, so they must call Start before posting.
 */
#include "daw/import/routes/import_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "daw/project/session_store.h"
#include "server/state/helpers.h"
#include "base/async/runtime.h"
#include "base/json/value.h"
#include "daw/project/session_file.h"
#include "records/session.h"
#include "studio/home/home.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/shown_paths.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::import {
namespace {

namespace fsys = std::filesystem;
using sorvani::testing::TempFolder;

constexpr std::string_view kToken = sorvani::testing::kStudioToken;

// What curl brought back; status stays 0 when its output holds no status line, which matches none
// of the codes the tests expect.
struct Reply {
  int status = 0;
  std::string body;
};

// A studio's app side on 127.0.0.1 with only the import route, behind the
// app's token check, served over real sockets; requests go through curl.
class ImportRouteTest : public ::testing::Test {
 protected:
  TempFolder stems;
  // Kept apart from the stems, because any extra file in that folder could change what an import
  // finds and reports.
  TempFolder scratch;
  sorvani::testing::TestStudio studio;
  // Initialised from the studio, so it must stay declared after it: members are built in the order
  // they are declared.
  std::shared_ptr<server::AppState> state = studio.shared_state();

  void SetUp() override { ASSERT_TRUE(home::create_home_folders(studio.home()).ok()); }

  // Runs curl with the body in a file and splits its output at the last newline, which is the one
  // -w puts before the status code. Output of {"error":"x"}, a newline and 409 gives status 409
  // and the JSON as the body; newlines inside the body survive, since only the last one is the
  // cut.
  Reply post(const std::string& body, std::string_view token = kToken,
             std::string_view content_type = "application/json") {
    // Requests sent at once from several threads each need files of their own.
    static std::atomic<int> counter = 0;
    // The increment and the read are one atomic step, so two threads cannot get the same number
    // and write over each other's files.
    const std::string n = std::to_string(++counter);
    const auto body_file = scratch / ("body" + n);
    const auto out_file = scratch / ("out" + n);
    sorvani::testing::write_text(body_file, body);
    // With --data-binary the file is sent byte for byte, so a deliberately broken body reaches the
    // route unchanged.
    std::vector<std::string> args = {
        "curl", "-s", "-X", "POST", "-H", "Content-Type: " + std::string(content_type),
        "--data-binary", "@" + body_file.string(), "-w", "\n%{http_code}",
        studio.url(kImportRoute)};
    if (!token.empty()) {
      // Goes in right behind the program name, where it splits no option from its value. An empty
      // token sends no Authorization header at all, which is a different case from sending a wrong
      // one.
      args.insert(args.begin() + 1, {"-H", "Authorization: Bearer " + std::string(token)});
    }
    // Without --fail curl exits with 0 for a 4xx reply too, so this checks only that the exchange
    // took place; judging the status is left to the caller.
    EXPECT_EQ(sorvani::testing::run_program(args, out_file), 0);
    const std::string out = sorvani::testing::read_text(out_file);
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::stoi(out.substr(cut + 1)), out.substr(0, cut)};
  }

  // The extra members are spliced in as raw text rather than built as JSON values, so a test can
  // send a null, a wrong type or anything else it likes.
  static std::string body(const std::string& name, const std::string& folder,
                          const std::string& extra = "") {
    json::Value::Object o;
    o.emplace("name", json::Value(name));
    o.emplace("folder", json::Value(folder));
    std::string text = json::write_value_compact(json::Value(std::move(o)));
    // Inserts in front of the closing brace. The leading comma is right because name and folder
    // are already in the object: with "tempo":140 as extra, the text ends in ,"tempo":140}.
    if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
    return text;
  }

  fsys::path project_dir(const std::string& slug) const { return state->projects_dir / slug; }

  // Asks the store itself rather than the disk. A snapshot that fails and a store with no open
  // project both come back as nullopt.
  std::optional<std::string> open_project_name() {
    auto store = state->project;
    auto open = studio.run([store] { return store->snapshot(); });
    if (!open.ok() || !open.value()) return std::nullopt;
    return open.value()->name;
  }

  // Makes a quarter of a second of a 200 Hz sine. The format options stand between -n, which means
  // no input file, and the output name, so sox applies them to the file it writes.
  void sox_stem(const std::string& name, const std::vector<std::string>& format) {
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), format.begin(), format.end());
    args.insert(args.end(), {stems.file(name), "synth", "0.25", "sine", "200"});
    ASSERT_TRUE(sorvani::testing::sox(args));
  }
};

// Gives the text as a JSON string, quotes and escapes included, so an expected reply can hold a
// temporary path exactly as the route would write it.
std::string quoted(const std::string& text) {
  return json::write_value_compact(json::Value(text));
}

TEST_F(ImportRouteTest, ImportsStemsOpensTheProjectAndAnnouncesIt) {
  sox_stem("Song_Kick.wav", {"-r", "48000", "-c", "2", "-b", "24"});
  sox_stem("Song_Bass.wav", {"-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32"});
  sox_stem("Song_Lead.wav", {"-r", "44100", "-c", "2", "-b", "16"});
  // Made in scratch because it is only the source for the next step; among the stems it would be
  // one more file to import.
  const std::string plain = scratch.file("vox-plain.wav");
  ASSERT_TRUE(sorvani::testing::sox(
      {"-n", "-r", "48000", "-c", "2", "-b", "16", plain, "synth", "0.25", "sine", "300"}));
  // The bext chunk carries a start position counted in samples: 96000 at 48000 Hz is 2 seconds.
  // This is the one stem that positioned_by_bext counts.
  ASSERT_TRUE(sorvani::testing::ffmpeg({"-i", plain, "-write_bext", "1", "-metadata",
                                        "time_reference=96000", stems.file("Song_Vox.wav")}));
  sox_stem("Song_Master.wav", {"-r", "48000", "-c", "2", "-b", "16"});
  // Subscribed before the request, so that the announcement made while it is served is waiting in
  // this receiver afterwards.
  auto events = kernel::subscribe_events(*state->kernel);

  // Typed with blanks and pasted with its quotes.
  const Reply reply = post(body("My Song", "  \"" + stems.path().string() + "\" ",
                                "\"tempo\":98.5,\"reference\":\"Master\""));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Five files went in: three are imported, the 44100 Hz one is skipped with its reason, and the
  // master appears in neither number because it became the reference.
  EXPECT_EQ(reply.body,
            "{\"name\":\"my-song\",\"report\":{\"imported\":3,\"positioned_by_bext\":1,"
            "\"sample_rate\":48000,\"skipped\":[[" +
                quoted(stems.file("Song_Lead.wav")) +
                ",\"44100 Hz; the session runs at 48000 Hz and nothing here resamples\"]]}}");

  const fsys::path dir = project_dir("my-song");
  for (const char* sub : {"keltra", "dornet", "bounces"}) EXPECT_TRUE(fsys::is_directory(dir / sub));
  auto saved = project::load_session(dir);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved->name, "my-song");
  EXPECT_EQ(saved->tempo, 98.5);
  ASSERT_EQ(saved->tracks.size(), 3u);
  // The order is kick, bass, vox, which is not the alphabetical order of the file names, and the
  // shared "Song_" is gone from the ids.
  EXPECT_EQ(saved->tracks[0].id, "kick");
  EXPECT_EQ(saved->tracks[1].id, "bass");
  EXPECT_EQ(saved->tracks[2].id, "vox");
  // The stems stay where the producer put them.
  EXPECT_EQ(saved->tracks[2].file, stems.file("Song_Vox.wav"));
  ASSERT_TRUE(saved->reference.has_value());
  // The request said only "Master"; the reference carries the whole file name without its
  // extension.
  EXPECT_EQ(saved->reference->name, "Song_Master");

  EXPECT_EQ(sorvani::testing::read_text(home::last_project_path(studio.home())), "my-song");
  EXPECT_EQ(open_project_name(), std::optional<std::string>("my-song"));

  // Does not wait, so the event has to be there already by the time the reply has arrived.
  auto received = events.try_recv();
  ASSERT_EQ(received.status, async::RecvStatus::value);
  const auto* app = std::get_if<kernel::AppMessage>(&*received.value);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(json::write_value_compact(app->event), "{\"kind\":\"project\",\"name\":\"my-song\"}");
}

TEST_F(ImportRouteTest, ANameWhoseSlugIsTakenIsRefused) {
  sox_stem("Kick.wav", {"-r", "48000", "-c", "2", "-b", "16"});
  ASSERT_EQ(post(body("My Song", stems.path().string())).status, 200);
  // The second request asks for tempo 140, so a refused import that still wrote the session would
  // show up as a difference from this text.
  const std::string before = sorvani::testing::read_text(project_dir("my-song") / "session.json");

  const Reply again = post(body("my-song", stems.path().string(), "\"tempo\":140"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "{\"error\":\"a project named my-song already exists\"}");
  EXPECT_EQ(sorvani::testing::read_text(project_dir("my-song") / "session.json"), before);

  // Anything at the path counts, a plain file too.
  sorvani::testing::write_text(state->projects_dir / "notes", "x");
  EXPECT_EQ(post(body("Notes", stems.path().string())).status, 409);
}

TEST_F(ImportRouteTest, TwoImportsOfOneNameAtOnceNeverShareAFolder) {
  sox_stem("Kick.wav", {"-r", "48000", "-c", "2", "-b", "16"});
  // Each round takes a new name, since the one before is taken once its round is over.
  for (int round = 0; round < 3; ++round) {
    const std::string name = "race " + std::to_string(round);
    // The async policy forces a thread of its own; a deferred call would run only inside get, one
    // after the other, and there would be no race.
    auto first = std::async(std::launch::async, [&] { return post(body(name, stems.path().string())); });
    auto second = std::async(std::launch::async, [&] { return post(body(name, stems.path().string())); });
    std::vector<int> statuses = {first.get().status, second.get().status};
    // Either request may win, so the statuses are sorted: exactly one 200 and one 409, in
    // whichever order they came.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  }
}

// The fixture's studio and request for a case family.
class ImportRouteCase : public ImportRouteTest {
 public:
  using ImportRouteTest::body;
  using ImportRouteTest::open_project_name;
  using ImportRouteTest::post;
  using ImportRouteTest::project_dir;
  using ImportRouteTest::scratch;
  using ImportRouteTest::sox_stem;
  using ImportRouteTest::stems;
  using ImportRouteTest::studio;
  // SetUp is protected and googletest does not run it for an object a case makes itself, so the
  // case calls it through here.
  void Start() { SetUp(); }
  // Pure virtual in the googletest base class; without a body here no object of this class could
  // be made.
  void TestBody() override {}
};

// folder: what the import is given, "missing" (not there), "empty" (a
// text file only), "lying" (a WAV header claiming more than the file
// holds), all below a scratch folder ("<scratch>" in the text), or "stems"
// (one good stem); extra: more members of the request. reply: the status
// and body. Nothing is made, remembered or opened.
SORVANI_TEXT_CASES(ImportRouteRefusals, "tests/daw/import/routes/cases/refusals",
                   [](const sorvani::testing::TextCase& c) {
                     ImportRouteCase run;
                     run.Start();
                     fsys::create_directories(run.scratch / "empty");
                     sorvani::testing::write_text(run.scratch / "empty" / "notes.txt", "no audio");
                     // RIFF/WAVE whose only chunk claims far more bytes than the file holds.
                     sorvani::testing::write_bytes(run.scratch / "lying" / "Kick.wav",
                                                   {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm',
                                                    't', ' ', 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 2, 0});
                     // A good stem is there in every case, so a refusal for "stems" comes from the
                     // extra members and not from the folder.
                     run.sox_stem("Kick.wav", {"-r", "48000", "-c", "2", "-b", "16"});
                     const std::string folder = c.lines("folder").at(0);
                     // "missing" needs no preparation: the path is formed here and nothing has
                     // created it.
                     const fsys::path path = folder == "stems" ? run.stems.path() : run.scratch / folder;
                     const std::string extra = c.find("extra") ? c.lines("extra").at(0) : "";
                     const Reply reply = run.post(ImportRouteCase::body("Refused", path.string(), extra));
                     EXPECT_FALSE(fsys::exists(run.project_dir("refused")));
                     EXPECT_FALSE(fsys::exists(home::last_project_path(run.studio.home())));
                     EXPECT_EQ(run.open_project_name(), std::nullopt);
                     // The temporary path differs from run to run, so it is replaced before the
                     // reply is compared with the case's text.
                     const std::string shown = sorvani::testing::shown_with(
                         std::to_string(reply.status) + " " + reply.body + "\n", run.scratch.path(), "<scratch>");
                     return sorvani::testing::Outputs{{"reply", shown}};
                   });

TEST_F(ImportRouteTest, AFolderOfSurroundStemsMakesAnEmptyProject) {
  sox_stem("a.wav", {"-r", "48000", "-c", "6", "-b", "16"});
  sox_stem("b.wav", {"-r", "48000", "-c", "6", "-b", "16"});
  // The empty name ends up as the slug "track". Both files are refused for their channels, yet the
  // import answers 200 and opens a project without tracks.
  const Reply reply = post(body("", stems.path().string()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string reason = "\"6 channels; only mono and stereo mix\"";
  EXPECT_EQ(reply.body, "{\"name\":\"track\",\"report\":{\"imported\":0,\"positioned_by_bext\":0,"
                        "\"sample_rate\":48000,\"skipped\":[[" +
                            quoted(stems.file("a.wav")) + "," + reason + "],[" +
                            quoted(stems.file("b.wav")) + "," + reason + "]]}}");
  EXPECT_TRUE(fsys::is_regular_file(project_dir("track") / "session.json"));
  EXPECT_EQ(open_project_name(), std::optional<std::string>("track"));
}

TEST_F(ImportRouteTest, ChecksTheTokenBeforeTheBody) {
  sox_stem("Kick.wav", {"-r", "48000", "-c", "2", "-b", "16"});
  const std::string unauthorized =
      "{\"error\":\"token missing or rejected; open the studio from its own window\"}";
  // The broken body would get a 400 with the right token, so a 401 for it shows that the token is
  // judged first.
  for (const std::string& b : {body("Song", stems.path().string()), std::string("{nope")}) {
    for (const std::string_view token : {std::string_view("wrong"), std::string_view()}) {
      const Reply reply = post(b, token);
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.body, unauthorized);
    }
  }
  EXPECT_FALSE(fsys::exists(project_dir("song")));
}

TEST_F(ImportRouteTest, ReadsTheBodyByTheRecordRules) {
  sox_stem("Kick.wav", {"-r", "48000", "-c", "2", "-b", "16"});
  const std::string folder = quoted(stems.path().string());
  // The statuses keep three failures apart: 400 for text that is not JSON, 415 for another content
  // type, and 422 for JSON that does not fit the request.
  EXPECT_EQ(post("{nope").status, 400);
  EXPECT_EQ(post(body("Song", stems.path().string()), kToken, "text/plain").status, 415);
  const Reply no_fields = post("{}");
  EXPECT_EQ(no_fields.status, 422);
  EXPECT_NE(no_fields.body.find("`folder`"), std::string::npos) << no_fields.body;
  EXPECT_EQ(post(body("Song", stems.path().string(), "\"tempo\":null")).status, 422);
  // The failing value is named by its path in the body.
  const Reply bad_word = post(body("Song", stems.path().string(), "\"exclude\":[\"a\",1]"));
  EXPECT_EQ(bad_word.status, 422);
  EXPECT_NE(bad_word.body.find("exclude[1]: invalid type"), std::string::npos) << bad_word.body;
  EXPECT_EQ(post("[" + folder + "]").status, 422);
  EXPECT_EQ(post("[" + folder + ",\"a\",120,[],null,1]").status, 400);
  EXPECT_FALSE(fsys::exists(project_dir("song")));

  // Two strings are a whole request: folder, then name; tempo 120.
  ASSERT_EQ(post("[" + folder + ",\"Array Song\"]").status, 200);
  auto saved = project::load_session(project_dir("array-song"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->tempo, 120.0);
  EXPECT_FALSE(saved->reference.has_value());
  // A null reference means none.
  EXPECT_EQ(post(body("Null Reference", stems.path().string(), "\"reference\":null")).status, 200);
}

// The reference picked out of the stems is judged as the reference route
// judges one: a float master whose samples are not numbers has a header
// that reads, but is left out with the measurement's words rather than kept
// as a reference that reads as none; the stems are imported all the same.
TEST_F(ImportRouteTest, AReferenceTheReadersRefuseIsLeftOutWithTheirWords) {
  sox_stem("Song_Kick.wav", {"-r", "48000", "-c", "2", "-b", "16"});
  std::vector<unsigned char> master = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                       'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 2, 0,
                                       0x80, 0xBB, 0, 0, 0, 0xDC, 0x05, 0, 8, 0, 32, 0,
                                       'd', 'a', 't', 'a', 0x80, 0x3E, 0, 0};
  // Each round adds one four-byte sample that is not a number: 4000 samples, the count the reply
  // has to name.
  for (int i = 0; i < 4000; ++i) master.insert(master.end(), {0x00, 0x00, 0xC0, 0x7F});
  // A RIFF size leaves out the first 8 bytes of the file: 44 header bytes and 16000 of samples
  // make 16044, so 16036 is written.
  const std::uint32_t riff_size = static_cast<std::uint32_t>(master.size() - 8);
  // Fills bytes 4 to 7 with the lowest byte first, as RIFF stores its numbers: 16036 is 0x3EA4,
  // written as A4 3E 00 00.
  for (int i = 0; i < 4; ++i) master[4 + i] = static_cast<unsigned char>(riff_size >> (8 * i));
  sorvani::testing::write_bytes(stems.file("Song_Master.wav"), master);

  const Reply reply = post(body("Broken Master", stems.path().string(), "\"reference\":\"Master\""));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The master is listed under skipped with "reference:" before its reason, and the kick still
  // counts as imported.
  EXPECT_EQ(reply.body,
            "{\"name\":\"broken-master\",\"report\":{\"imported\":1,\"positioned_by_bext\":0,"
            "\"sample_rate\":48000,\"skipped\":[[" +
                quoted(stems.file("Song_Master.wav")) +
                ",\"reference: 4000 samples are not numbers (NaN or infinite), the first at frame 0 (0.000 s); "
                "the file is not measured\"]]}}");
  auto saved = project::load_session(project_dir("broken-master"));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_FALSE(saved->reference.has_value());
  EXPECT_EQ(saved->tracks.size(), 1u);
}

}  // namespace
}  // namespace sorvani::import
