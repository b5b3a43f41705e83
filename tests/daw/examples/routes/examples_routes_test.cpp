// The sound-example routes over real sockets: files made by ffmpeg and sox
// uploaded with curl, their notes, peaks, hits and profile read back, the
// match rendered and its operations applied through the session's patch
// route, and the refusals on the way.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "daw/examples/analysis.h"
#include "daw/examples/scoring.h"
#include "records/session.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::examples {
namespace {

namespace stdfs = std::filesystem;
using testing::HttpReply;

// Replies are checked as JSON without stopping the test. A body that does not parse records a
// failure with the body's text and yields an empty value, so the checks that follow run on that
// value.
json::Value parsed_reply(const HttpReply& reply) {
  auto value = json::parse_value(reply.body);
  EXPECT_TRUE(value) << reply.body;
  return value ? value.value() : json::Value();
}

// Four kicks (60 Hz bursts) half a second apart, then silence, at 48 kHz.
stdfs::path kick_pattern(const stdfs::path& dir, int channels = 2) {
  // The three files are named after their role, and only the result carries the channel count. A
  // second call in the same folder rewrites click.wav and gap.wav, which does no harm because the
  // result has been joined by then.
  const stdfs::path click = dir / "click.wav";
  const stdfs::path gap = dir / "gap.wav";
  const stdfs::path out = dir / ("kicks" + std::to_string(channels) + ".wav");
  // Both pieces are made with the same rate and channel count, because sox joins files end to end
  // only when these agree.
  const std::string c = std::to_string(channels);
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", c, click.string(), "synth", "0.05", "sine",
                            "60", "fade", "0", "0.05", "0.04"}));
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", c, gap.string(), "trim", "0", "0.45"}));
  std::vector<std::string> args;
  // Each turn adds 0.45 s of silence and then a 0.05 s burst, so the bursts start at 0.45, 0.95,
  // 1.45, 1.95 and 2.45 s. With the closing gap the file lasts 5 * 0.5 + 0.45 = 2.95 s. Tests
  // below count on these times, on five hits and on 141600 frames.
  for (int i = 0; i < 5; ++i) {
    args.push_back(gap.string());
    args.push_back(click.string());
  }
  args.push_back(gap.string());
  args.push_back(out.string());
  EXPECT_TRUE(testing::sox(args));
  return out;
}

// A session with one stereo track of pink noise on one bus, built in memory for a test to change
// before it opens it. The noise file stays in the given folder and the track refers to it by path,
// so that folder has to outlive the session's use.
Session tone_session(const stdfs::path& dir) {
  Session session;
  session.name = "examples";
  session.sample_rate = 48000;
  session.tempo = 120.0;
  session.tail_seconds = 0.5;
  const stdfs::path file = dir / "tone.wav";
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth",
                            "4", "pinknoise", "vol", "0.3"}));
  Track track;
  track.id = "keys";
  track.name = "Keys";
  track.file = file.string();
  // This has to match the file sox just wrote: 4 s at 48000 Hz is 192000 frames.
  track.frames = 4 * 48000;
  track.channels = 2;
  // The name here is the id of the bus pushed below; the two have to change together.
  track.bus = "music";
  session.tracks.push_back(track);
  session.buses.push_back(Bus{"music", "Music", "#336699", Strip{}});
  return session;
}

// Gives each test its own folder for source files and its own studio. The project is not opened
// here, so a test can first ask what happens without one, and one that needs a certain session
// passes it when it opens "demo".
class ExampleRoutes : public ::testing::Test {
 protected:
  HttpReply upload(const stdfs::path& file, const std::string& name) {
    std::string query;
    // Only spaces are escaped; other characters go into the URL as they stand. A test can
    // therefore pass a name that is escaped already, such as "Kick%2001.WAV", but a name holding &
    // or # would break the query.
    for (char c : name) query += c == ' ' ? std::string("%20") : std::string(1, c);
    // No "Expect: 100-continue": the reply read is the final one.
    return testing::curl(studio_.url("/api/app/examples?name=" + query),
                         {"-X", "POST", "-H", "Expect:", "-H", "Authorization: Bearer " +
                                                  std::string(testing::kStudioToken),
                          "-H", "Content-Type: application/octet-stream", "--data-binary",
                          "@" + file.string()});
  }
  HttpReply call(const std::string& method, const std::string& target,
                 std::optional<std::string> body = std::nullopt) {
    return testing::call(studio_.port(), method, target, testing::json_headers(), body);
  }
  // The examples folder of the project "demo", which is the name the tests open. It is worked out
  // from the studio's projects folder and not asked of the server, so the checks look at the disk
  // independently of the replies.
  stdfs::path examples() { return studio_.projects() / "demo" / "examples"; }

  // Declared before the studio, so it is destroyed after it: source files and a session's tracks
  // stay on disk until the studio is gone.
  testing::TempFolder files_;
  testing::TestStudio studio_;
};

// One mono tone is encoded six ways and uploaded under each name. For each the reply, the stored
// original, the decoded copy and the events are checked, and at the end the order of the list and
// the emptied spool folder.
TEST_F(ExampleRoutes, UploadsOfEveryCommonFormatBecomeExamples) {
  studio_.open_directly("demo");
  const stdfs::path source = files_ / "tone.wav";
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "1", source.string(), "synth", "1",
                            "sine", "440", "vol", "0.5"}));
  struct Format {
    const char* name;
    std::vector<std::string> codec;
  };
  // The first name differs from the source tone.wav only in case, so this needs a file system that
  // tells the two apart; otherwise ffmpeg would be asked to write over its own input. It also
  // shows that an upper-case extension is accepted.
  const std::vector<Format> formats = {
      {"Tone.WAV", {"-c:a", "pcm_s24le"}}, {"tone.flac", {"-c:a", "flac"}},
      {"tone.mp3", {"-c:a", "libmp3lame"}}, {"tone aac.m4a", {"-c:a", "aac"}},
      {"tone alac.m4a", {"-c:a", "alac"}}, {"tone.ogg", {"-c:a", "libvorbis"}}};
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    const stdfs::path file = files_ / format.name;
    std::vector<std::string> args = {"-y", "-loglevel", "error", "-i", source.string()};
    args.insert(args.end(), format.codec.begin(), format.codec.end());
    args.push_back(file.string());
    ASSERT_TRUE(testing::ffmpeg(args));
    (void)studio_.take_events();
    const HttpReply reply = upload(file, format.name);
    ASSERT_EQ(reply.status, 200) << reply.body;
    json::Value example = parsed_reply(reply);
    const std::string slug = example["slug"].as_string();
    EXPECT_EQ(example["name"].as_string(), format.name);
    EXPECT_EQ(example["sample_rate"].as_number(), 44100);
    EXPECT_EQ(example["channels"].as_number(), 1);
    // Lossy coders work in blocks, 1152 frames for mp3 and 1024 for aac, and can add padding at
    // the ends. The 0.06 s allowed is 2646 frames at 44100 Hz, room for about two such blocks.
    EXPECT_NEAR(example["seconds"].as_number(), 1.0, 0.06);
    EXPECT_TRUE(stdfs::is_regular_file(examples() / example["original"].as_string()));
    EXPECT_TRUE(stdfs::is_regular_file(examples() / ".decoded" / (slug + ".wav")));
    // The events were emptied just before the upload, so this list holds what this one upload
    // sent, in order.
    EXPECT_EQ(studio_.take_events(),
              (std::vector<std::string>{R"({"kind":"examples"})", R"({"kind":"file"})"}));
  }
  json::Value listed = parsed_reply(call("GET", "/api/app/examples"));
  std::vector<std::string> slugs;
  for (json::Value entry : listed.as_array()) slugs.push_back(entry["slug"].as_string());
  // The extension plays no part in the slug, so Tone.WAV, tone.flac, tone.mp3 and tone.ogg compete
  // for "tone" and are numbered as they arrive. The list is not in upload order: tone.ogg came
  // last and became tone-4, yet it stands before tone-aac.
  EXPECT_EQ(slugs, (std::vector<std::string>{"tone", "tone-2", "tone-3", "tone-4", "tone-aac",
                                             "tone-alac"}));
  // Nothing is left behind in the spool folder.
  EXPECT_TRUE(stdfs::is_empty(studio_.home() / ".sorvani" / "uploads"));
}

TEST_F(ExampleRoutes, UploadRefusalsLeaveNoExampleBehind) {
  const stdfs::path wav = kick_pattern(files_.path());
  // This has to come before the project is opened, since the same upload is accepted afterwards.
  EXPECT_EQ(upload(wav, "kick.wav").status, 409);  // no project open
  studio_.open_directly("demo");

  // The server decodes %20 to a space, so the name is "Kick 01.WAV", which becomes the slug
  // kick-01 and a lower-case extension. Sending the same file again makes a second example with -2
  // added and does not replace the first.
  const HttpReply first = upload(wav, "Kick%2001.WAV");
  const HttpReply second = upload(wav, "Kick%2001.WAV");
  EXPECT_EQ(parsed_reply(first)["slug"].as_string(), "kick-01");
  EXPECT_EQ(parsed_reply(second)["slug"].as_string(), "kick-01-2");
  EXPECT_EQ(parsed_reply(second)["original"].as_string(), "kick-01-2.wav");

  // Sent without the fixture's upload helper, because that one puts a name in the query each time.
  // The token is valid, so the refusal is about the missing name alone.
  const HttpReply nameless = testing::curl(
      studio_.url("/api/app/examples"),
      {"-X", "POST", "-H", "Expect:", "-H",
       "Authorization: Bearer " + std::string(testing::kStudioToken), "--data-binary",
       "@" + wav.string()});
  EXPECT_EQ(nameless.status, 400);
  EXPECT_EQ(nameless.body, "Failed to deserialize query string: missing field `name`");

  const stdfs::path text = files_ / "notes.txt";
  testing::write_text(text, "not audio at all");
  const HttpReply refused = upload(text, "notes.txt");
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(refused.body.starts_with(R"({"error":"notes.txt: )")) << refused.body;
  // A stored upload would have left both an original and a notes file under the slug "notes";
  // neither may remain once the decoding has failed.
  EXPECT_FALSE(stdfs::exists(examples() / "notes.txt"));
  EXPECT_FALSE(stdfs::exists(examples() / "notes.notes.json"));

  // A request with a name and a body but no Authorization header, so 401 can only come from the
  // missing token.
  const HttpReply stranger = testing::curl(studio_.url("/api/app/examples?name=x.wav"),
                                           {"-X", "POST", "-H", "Expect:", "--data-binary", "@" + wav.string()});
  EXPECT_EQ(stranger.status, 401);
}

// Peak resident memory of this process since the last reset, in MiB.
double peak_rss_mib() {
  // The kernel keeps this peak as the VmHWM line, given in kB. The number is read after the six
  // characters of the label, std::stod skips the blanks before it and stops at the unit, and
  // dividing by 1024 gives MiB. A line of 65536 kB comes out as 64. Without such a line the result
  // is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

TEST_F(ExampleRoutes, AnUploadPastAGigabyteIsRefusedWithoutHoldingIt) {
  studio_.open_directly("demo");
  // Writing 5 here makes Linux set the peak back to the present resident size. Without it an
  // earlier, higher peak could hide what the upload adds.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = peak_rss_mib();
  // Chunked, so the length is found only by reading: the body streams in
  // and is counted as it goes.
  const std::string command =
      "head -c 1073741825 /dev/zero | curl -s -w ' %{http_code}' -X POST "
      "-H 'Authorization: Bearer " + std::string(testing::kStudioToken) +
      "' -H 'Expect:' -T - '" +
      studio_.url("/api/app/examples?name=big.wav") + "'";
  // The body is 2^30 + 1 bytes, one more than a gigabyte of 1024 * 1024 * 1024. curl prints the
  // reply's body and then, through -w, a space and the status, so a single comparison checks both.
  const testing::ProgramOutput out = testing::run_program_output({"sh", "-c", command});
  EXPECT_EQ(out.out, "Failed to buffer the request body: length limit exceeded 413") << out.err;
  // A server that held the body in memory would raise the peak by about 1024 MiB, so 64 leaves
  // room for ordinary buffers and still tells the two apart.
  EXPECT_LT(peak_rss_mib() - before, 64.0);
  EXPECT_TRUE(stdfs::is_empty(studio_.home() / ".sorvani" / "uploads"));
}

// Follows one example through its life: upload, hits, notes, profile, peaks, delete. The order
// matters, because the profile picks the hits and the region that the notes request stored, and
// the last checks need the example gone.
TEST_F(ExampleRoutes, NotesPeaksHitsProfileAndDelete) {
  studio_.open_directly("demo");
  const HttpReply uploaded = upload(kick_pattern(files_.path(), 1), "kicks.wav");
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;

  // The range runs to 6 s although the file ends at 2.95 s; the route accepts that and reports the
  // five bursts.
  const HttpReply hits = call("POST", "/api/app/examples/kicks/hits", R"({"start":0,"end":6})");
  ASSERT_EQ(hits.status, 200) << hits.body;
  json::Value found = parsed_reply(hits);
  ASSERT_EQ(found.as_array().size(), 5u) << hits.body;
  for (json::Value hit : found.as_array()) {
    EXPECT_EQ(hit["label"].as_string(), "kick");
    EXPECT_TRUE(hit["suggested"].as_bool());
  }
  // The second burst ends at 1.0 s and the third starts at 1.45 s, so this short range lies in
  // silence. No hits is an empty list and not an error.
  EXPECT_EQ(call("POST", "/api/app/examples/kicks/hits", R"({"start":1,"end":1.01})").body, "[]");

  (void)studio_.take_events();
  // The hits reply is pasted in unchanged, which shows that what the hits route returns can be
  // stored as it is. The regions are given with r2 before r1, so a store that sorted them by id
  // would fail the check on the first region.
  const std::string notes = R"({"regions":[{"id":"r2","start":0,"end":1,"label":"intro"},)"
                            R"({"id":"r1","start":1,"end":3,"label":"drums","alone":true}],"hits":)" +
                            hits.body + "}";
  const HttpReply saved = call("PUT", "/api/app/examples/kicks/notes", notes);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(studio_.take_events(),
            (std::vector<std::string>{R"({"kind":"examples","slug":"kicks"})"}));
  EXPECT_EQ(parsed_reply(saved)["regions"].as_array()[0]["id"].as_string(), "r2");

  const HttpReply profile =
      call("POST", "/api/app/examples/kicks/profile", R"({"hits":"kick","region":"drums"})");
  ASSERT_EQ(profile.status, 200) << profile.body;
  json::Value measured = parsed_reply(profile);
  EXPECT_EQ(measured["what"].as_string(), "the kick hits in drums");
  // The kicks at 1.45, 1.95 and 2.45 s lie in the region.
  EXPECT_NEAR(measured["profile"]["seconds"].as_number(), 0.36, 0.001);
  EXPECT_EQ(measured["bands"].as_array().size(), 29u);
  EXPECT_EQ(call("POST", "/api/app/examples/kicks/profile", "{}").body,
            R"({"error":"name a region, hits, or a start and end"})");

  json::Value peaks = parsed_reply(call("GET", "/api/app/examples/kicks/peaks"));
  EXPECT_EQ(peaks["per"].as_number(), 128);
  // 2.95 s: 141600 frames in buckets of 128.
  EXPECT_EQ(peaks["peaks"].as_array().size(), 1107u);

  // A dot or a space makes a name malformed. No such examples exist either, so 400 instead of the
  // 404 below shows that the form of the name is checked before the example is looked up.
  for (const char* target : {"/api/app/examples/kick.wav/peaks", "/api/app/examples/a%20b/peaks"}) {
    const HttpReply bad = call("GET", target);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"error":"bad name"})");
  }
  // The same empty body got the "name a region" error for an example that exists, so the missing
  // example is reported ahead of the incomplete pick.
  EXPECT_EQ(call("POST", "/api/app/examples/nothing/profile", "{}").body,
            R"({"error":"no such example"})");
  const HttpReply no_cache = call("GET", "/api/app/examples/nothing/peaks");
  EXPECT_EQ(no_cache.status, 404);
  EXPECT_EQ(no_cache.body, R"({"error":"no such example"})");
  EXPECT_EQ(call("POST", "/api/app/examples/nothing/hits", R"({"start":0,"end":1})").status, 404);

  (void)studio_.take_events();
  EXPECT_EQ(call("POST", "/api/app/examples/kicks/delete", "{}").body, R"({"ok":true})");
  EXPECT_EQ(studio_.take_events(),
            (std::vector<std::string>{R"({"kind":"examples"})", R"({"kind":"file"})"}));
  // The decoded copy has to go along with the original; a second delete then finds no example.
  EXPECT_TRUE(stdfs::is_empty(examples() / ".decoded"));
  EXPECT_FALSE(stdfs::exists(examples() / "kicks.wav"));
  EXPECT_EQ(call("GET", "/api/app/examples").body, "[]");
  EXPECT_EQ(call("POST", "/api/app/examples/kicks/delete", "{}").body,
            R"({"error":"no such example"})");
}

// The notes file is written by hand with an original that points one folder up, to demo/keep.wav.
// The delete still succeeds and removes the notes file, but the file outside the examples folder
// keeps its content.
TEST_F(ExampleRoutes, DeleteNeverFollowsAStoredNameOutOfTheFolder) {
  studio_.open_directly("demo");
  const stdfs::path outside = studio_.projects() / "demo" / "keep.wav";
  testing::write_text(outside, "precious");
  testing::write_text(examples() / "evil.notes.json",
                      R"({"name":"e","original":"../keep.wav","seconds":1,"sample_rate":48000,"channels":2})");
  EXPECT_EQ(call("POST", "/api/app/examples/evil/delete", "{}").status, 200);
  EXPECT_EQ(testing::read_text(outside), "precious");
  EXPECT_FALSE(stdfs::exists(examples() / "evil.notes.json"));
}

TEST_F(ExampleRoutes, AMatchWritesItsAuditionAndItsOpsApply) {
  studio_.open_directly("demo", tone_session(files_.path()));
  const stdfs::path reference = files_ / "bright.wav";
  // White noise gains about 3 dB per octave over the pink noise of the track when measured in
  // bands of equal width in octaves, so the match has a clear difference to reduce.
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", reference.string(), "synth", "3",
                            "whitenoise", "vol", "0.3"}));
  ASSERT_EQ(upload(reference, "bright.wav").status, 200);

  EXPECT_EQ(call("POST", "/api/app/match",
                 R"({"example":"bright","target":"track:keys","from":2,"to":2,"start":0,"end":1})")
                .body,
            R"({"error":"the range ends before it starts"})");
  EXPECT_EQ(call("POST", "/api/app/match",
                 R"({"example":"bright","target":"track:keys","from":0,"to":1e12,"start":0,"end":1})")
                .status,
            422);
  EXPECT_EQ(call("POST", "/api/app/match",
                 R"({"example":"bright","target":"track:nope","from":0,"to":1,"start":0,"end":1})")
                .body,
            R"({"error":"no track nope"})");
  // This body gives neither a start nor an end, yet the answer is about the name.
  EXPECT_EQ(call("POST", "/api/app/match",
                 R"({"example":"bright.wav","target":"master","from":0,"to":1})")
                .body,
            R"({"error":"bad name"})");

  const HttpReply matched = call(
      "POST", "/api/app/match",
      R"({"example":"bright","target":"track:keys","from":0.5,"to":2.5,"start":0,"end":2})");
  ASSERT_EQ(matched.status, 200) << matched.body;
  json::Value reply = parsed_reply(matched);
  // The text describes the range taken from the example, start to end, and not the range from 0.5
  // to 2.5 s of the session.
  EXPECT_EQ(reply["what"].as_string(), "0.0\u20132.0 s");
  EXPECT_LT(reply["distance_after"].as_number(), reply["distance_before"].as_number());
  ASSERT_FALSE(reply["ops"].as_array().empty()) << matched.body;
  EXPECT_EQ(reply["ops"].as_array()[0]["effect"]["type"].as_string(), "eq");
  EXPECT_EQ(reply["audition"]["passes"].as_array()[3]["url"].as_string(),
            "/media/plan/match-bright/4-mix-after.wav");

  const stdfs::path folder = studio_.projects() / "demo" / "bounces" / "plans" / "match-bright";
  // The reference keeps the example's own 44100 Hz, while the three renders have the session's
  // 48000 Hz.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"1-reference.wav", "44100"}, {"2-before.wav", "48000"}, {"3-after.wav", "48000"},
      {"4-mix-after.wav", "48000"}};
  for (const auto& [file, rate] : files) {
    const auto soxi = testing::run_program_output({"soxi", "-r", (folder / file).string()});
    EXPECT_EQ(soxi.out, rate + "\n") << file;
  }
  // The plans folder holds match-bright and nothing else, so the refused requests above left no
  // folder behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder.parent_path()), stdfs::directory_iterator()), 1);

  json::Value::Object patch;
  // The ops go from the reply into the patch unchanged, as the patch route takes them. The session
  // started without inserts on the track, and each op adds one, so the two counts agree at the
  // end.
  patch.emplace("ops", reply["ops"]);
  const HttpReply applied =
      call("POST", "/api/app/session/patch", json::write_value_compact(json::Value(patch)));
  EXPECT_EQ(applied.status, 200) << applied.body;
  const std::optional<Session> session = studio_.open_session();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->tracks[0].strip.inserts.size(), reply["ops"].as_array().size());
}

// The audition files are written while the renders with the proposal still
// run: each must hold its own render, bit for bit, as rendered here one by
// one from the session before and after the reply's ops.
TEST_F(ExampleRoutes, EachAuditionFileHoldsItsOwnRender) {
  // The second track differs from the first in pan and level, so a soloed render and the full mix
  // cannot come out alike and a mixed-up file would be noticed.
  Session session = tone_session(files_.path());
  Track other = session.tracks[0];
  other.id = "pad";
  other.name = "Pad";
  other.strip.pan = 0.8;
  other.strip.gain_db = -6.0;
  session.tracks.push_back(other);
  studio_.open_directly("demo", session);
  // Taken before the patch below, since the "before" render needs the session as it was when the
  // match ran.
  const std::optional<Session> opened = studio_.open_session();
  ASSERT_TRUE(opened.has_value());
  const stdfs::path reference = files_ / "bright.wav";
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", reference.string(), "synth", "3",
                            "whitenoise", "vol", "0.3"}));
  ASSERT_EQ(upload(reference, "bright.wav").status, 200);
  const HttpReply matched = call(
      "POST", "/api/app/match",
      R"({"example":"bright","target":"track:keys","from":0.5,"to":2.5,"start":0,"end":2})");
  ASSERT_EQ(matched.status, 200) << matched.body;
  json::Value::Object patch;
  patch.emplace("ops", parsed_reply(matched)["ops"]);
  ASSERT_EQ(call("POST", "/api/app/session/patch", json::write_value_compact(json::Value(patch)))
                .status,
            200);
  const std::optional<Session> patched = studio_.open_session();
  ASSERT_TRUE(patched.has_value());

  // Takes the session by value, so the solo is set on a copy and *patched can still be rendered as
  // the full mix. Index 0 is "keys", the track the match aimed at.
  auto soloed = [](Session s) {
    s.tracks[0].strip.solo = true;
    return s;
  };
  const struct {
    std::string file;
    Session session;
  } renders[] = {{"2-before.wav", soloed(*opened)},
                 {"3-after.wav", soloed(*patched)},
                 {"4-mix-after.wav", *patched}};
  const stdfs::path folder = studio_.projects() / "demo" / "bounces" / "plans" / "match-bright";
  for (const auto& render : renders) {
    auto written = read_wav_f32((folder / render.file).string());
    ASSERT_TRUE(written) << render.file;
    // The same 0.5 to 2.5 s as in the request; another range would give other samples or another
    // length.
    auto rendered = render_session_seconds(render.session, 0.5, 2.5);
    ASSERT_TRUE(rendered) << rendered.error().message;
    EXPECT_TRUE(written->samples == *rendered) << render.file;
  }
  auto excerpt = read_wav_f32((folder / "1-reference.wav").string());
  ASSERT_TRUE(excerpt);
  // 2 s * 2 channels * 44100 Hz = 176400 interleaved samples.
  EXPECT_EQ(excerpt->samples.size(), 2u * 2 * 44100);
}

// A match whose renders fail: the song before it (a strip's gain driving a
// block past +60 dBFS), or the song with the proposal (the target's strip
// past the insert ceiling once the proposal's inserts join it). "target":
// the track's gain in dB and the bypassed inserts it holds already;
// "master": the master's gain. The reply is the route's, the failure's
// text whole; a match that renders answers with the count of its ops.
SORVANI_TEXT_CASES(MatchRenders, "tests/daw/examples/routes/cases/match-renders", [](const testing::TextCase& c) {
  testing::TempFolder files;
  testing::TestStudio studio;
  Session session = tone_session(files.path());
  // The noises made again in sox's repeatable mode, so the proposal, and
  // so the inserts it adds, are the same on every run.
  EXPECT_TRUE(testing::sox({"-R", "-n", "-r", "48000", "-c", "2", "-b", "16", session.tracks[0].file, "synth", "4",
                            "pinknoise", "vol", "0.3"}));
  double gain = 0, master = 0;
  std::size_t inserts = 0;
  // Counting the converted fields makes a mistyped case fail here and not run with zeros. For
  // example "gain 12, 3 inserts" sets 12 dB and three inserts.
  EXPECT_EQ(std::sscanf(c.text("target").c_str(), "gain %lf, %zu inserts", &gain, &inserts), 2);
  EXPECT_EQ(std::sscanf(c.text("master").c_str(), "gain %lf", &master), 1);
  session.tracks[0].strip.gain_db = gain;
  session.tracks[0].strip.inserts.assign(inserts, Insert{Effect(EqParams{}), true});
  session.master.gain_db = master;
  studio.open_directly("demo", session);
  const stdfs::path reference = files / "bright.wav";
  EXPECT_TRUE(testing::sox({"-R", "-n", "-r", "44100", "-c", "2", reference.string(), "synth", "3", "whitenoise",
                            "vol", "0.3"}));
  const HttpReply uploaded = testing::curl(
      studio.url("/api/app/examples?name=bright.wav"),
      {"-X", "POST", "-H", "Expect:", "-H", "Authorization: Bearer " + std::string(testing::kStudioToken), "-H",
       "Content-Type: application/octet-stream", "--data-binary", "@" + reference.string()});
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  const HttpReply matched =
      testing::call(studio.port(), "POST", "/api/app/match", testing::json_headers(),
                    R"({"example":"bright","target":"track:keys","from":0.5,"to":2.5,"start":0,"end":2})");
  std::string reply = std::to_string(matched.status) + " " + matched.body + "\n";
  // A successful body is reduced to its number of ops, as in "200 with 2 ops", so the case files
  // do not depend on the measured numbers. Failures keep status and body whole.
  if (matched.status == 200) {
    reply = "200 with " + std::to_string(parsed_reply(matched)["ops"].as_array().size()) + " ops\n";
  }
  return testing::Outputs{{"reply", reply}};
});

}  // namespace
}  // namespace sorvani::examples
