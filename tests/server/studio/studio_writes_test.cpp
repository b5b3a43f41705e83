// What the studio writes, serves and sweeps stays beneath its home and its
// projects: each folder of the studio's found as a link to a folder
// outside (a restore, a sync client, another program), and one swapped for
// such a link by another program while the studio writes there, leaves the
// outside folder exactly as it was and serves nothing of it; and a path a
// request carries that holds a NUL byte is refused, never cut short to
// another file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "app/modules/leftovers.h"
#include "base/fs/beneath.h"
#include "records/session.h"
#include "studio/tags/tags_state.h"
#include "noise_files.h"
#include "studio_harness.h"
#include "support/files.h"
#include "support/link_swapper.h"
#include "support/patterns.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::server {
namespace {

using sorvani::testing::read_text;
using sorvani::testing::TempFolder;
using sorvani::testing::write_text;
using testing::bearer;
using testing::call;
using testing::json_headers;
using testing::noise_file;
using testing::noise_session;
using testing::Reply;
using testing::Studio;
using testing::StudioOptions;
namespace stdfs = std::filesystem;

// Every outside file a link lets the studio reach, with what it holds.
std::map<std::string, std::string> outside_files(const stdfs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ignored;
  for (auto it = stdfs::recursive_directory_iterator(folder, ignored); it != stdfs::recursive_directory_iterator();
       it.increment(ignored)) {
    const std::string name = it->path().lexically_relative(folder).string();
    found[name] = it->symlink_status().type() == stdfs::file_type::regular ? read_text(it->path()) : "folder";
  }
  return found;
}

// What changed outside, by name: "+ added", "- removed", "~ changed".
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  std::string told;
  for (const auto& [name, text] : after) {
    const auto was = before.find(name);
    if (was == before.end()) told += " + " + name;
    else if (was->second != text) told += " ~ " + name;
  }
  for (const auto& [name, text] : before) {
    if (!after.contains(name)) told += " - " + name;
  }
  return told;
}

// What the outside folder holds before the link: files of the names the
// studio writes, serves and sweeps (a bounce, a render's folder, the
// temporaries and fresh folders of writers that are gone, a download cut
// short), each marked "planted-outside", and one of the producer's.
void furnish_outside(const stdfs::path& outside) {
  for (const char* name : {"r0001.wav", "r0001/master.wav", "r0001/frames.json", "mine.txt",
                           ".session.json.tmp-999999999-1-deadbeef", ".set.json.tmp-999999999-2-deadbeef",
                           ".midi.json.tmp-999999999-3-deadbeef", ".graph.json.tmp-999999999-4-deadbeef",
                           "Tone.wav.part", ".quick.rendering-999999999-AbCdEf/pass-1.wav",
                           "peaks/.reference.json.tmp-999999999-5-deadbeef", "corpus/track/keys.md"}) {
    write_text(outside / name, std::string("planted-outside ") + name + "\n");
  }
}

// A studio with the project "demo" open (a track and a reference of noise)
// and the set "demo" holding a track its mix plays from bar 1; the kernel's
// routes in front, and the work of a project opening (its sweep) done.
class LinkStudio {
 public:
  LinkStudio() : studio_(options()) {
    studio_.open_directly("demo", noise_session(files_.path(), "demo", 2));
    expect_ok(post("/api/app/reference",
                   R"({"file":")" + noise_file(files_ / "reference.wav", "1").string() + R"(","offset_seconds":0})"));
    expect_ok(post("/api/app/sets", R"({"name":"demo"})"));
    const stdfs::path tone = noise_file(files_ / "Tone.wav", "3");
    expect_ok(post("/api/app/set/tracks", R"({"path":")" + tone.string() + R"("})"));
    expect_ok(request("PUT", "/api/app/set/tracks/tone",
                      R"({"tempo":120,"first_beat":0,"markers":[{"id":"intro","kind":"intro","group":"","start_bar":1,"end_bar":0}]})"));
    expect_ok(request("PUT", "/api/app/set/source",
                      R"({"source":"tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n"})"));
  }

  Studio& studio() { return studio_; }
  const stdfs::path& files() const { return files_.path(); }
  stdfs::path project() const { return studio_.projects() / "demo"; }

  Reply request(std::string_view method, std::string_view target, const std::string& body) {
    return call(studio_.port(), method, target, json_headers(), body);
  }
  Reply post(std::string_view target, const std::string& body) { return request("POST", target, body); }
  Reply get(std::string_view target) { return call(studio_.port(), "GET", target, bearer()); }

  // Waits for the render job the studio started to end, as its events
  // tell (started, then done or failed).
  void wait_for_render() {
    for (int look = 0; look < 3000; ++look) {
      for (const std::string& event : studio_.take_events()) {
        if (event.find(R"("kind":"render")") == std::string::npos) continue;
        if (event.find(R"("state":"done")") != std::string::npos ||
            event.find(R"("state":"failed")") != std::string::npos) {
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the render never ended";
  }

 private:
  static StudioOptions options() {
    StudioOptions options;
    options.kernel_routes = true;
    options.project_open_work = true;
    return options;
  }
  static void expect_ok(const Reply& reply) { EXPECT_EQ(reply.status, 200) << reply.body; }

  TempFolder files_;
  Studio studio_;
};

Reply upload_kick(LinkStudio& s) {
  return call(s.studio().port(), "POST", "/api/app/examples?name=kick.wav",
              bearer() + "Content-Type: application/octet-stream\r\n",
              read_text(noise_file(s.files() / "kick.wav", "1")));
}

Reply print_take(LinkStudio& s) {
  return call(s.studio().port(), "POST", "/api/app/pad/print?track=keys&start=0", bearer(),
              read_text(noise_file(s.files() / "take.wav", "0.25")));
}

Reply save_program(LinkStudio& s, const std::string& path) {
  return s.request("PUT", "/api/app/file", R"({"path":")" + path + R"(","source":"-- a program\n"})");
}

Reply kernel_save_program(LinkStudio& s, const std::string& path) {
  return s.post("/api/file", R"({"path":")" + path + R"(","source":"-- a program\n"})");
}

// A tag build that runs the ruvo this build made.
std::vector<Reply> build_tags(LinkStudio& s) {
  s.studio().state().subsystems.get<tags::TagsState>().build.places =
      tags::ToolPlaces{std::string(SORVANI_BINARY_DIR), {}, {}};
  return {s.post("/api/app/tags/build", "{}")};
}

std::vector<Reply> render_plan(LinkStudio& s) {
  return {s.post("/api/app/plan/render", R"({"source":"plan quick\nrange 0 to 0.5\npass a\n"})"),
          s.get("/media/plan/quick/pass-1.wav")};
}

struct LinkCase {
  const char* what;
  // The folder that is a link: below the home, or below the project when
  // it begins with "@/".
  const char* link;
  // What makes the studio write or serve there; the replies.
  std::function<std::vector<Reply>(LinkStudio&)> act;
};

const LinkCase kLinkCases[] = {
    {"a set's bounces", "sets/demo/bounces",
     [](LinkStudio& s) {
       return std::vector<Reply>{s.post("/api/app/set/render", R"({"from_bar":1,"to_bar":2})"),
                                 s.get("/api/app/set/bounce?file=r0001.wav")};
     }},
    {"a set's live folder", "sets/demo/live",
     [](LinkStudio& s) {
       return std::vector<Reply>{s.post("/api/app/live/host", R"({"addr":"127.0.0.1:0"})"),
                                 s.post("/api/app/live/end", "{}")};
     }},
    {"a set's downloads", "sets/demo/tracks", [](LinkStudio&) { return std::vector<Reply>{}; }},
    {"a set's folder", "sets/demo",
     [](LinkStudio& s) {
       return std::vector<Reply>{
           s.request("PUT", "/api/app/set/source", R"({"source":"tempo 120\n"})"),
           s.post("/api/app/set/render", R"({"from_bar":1,"to_bar":2})"), s.get("/api/app/set/bounce?file=r0001.wav")};
     }},
    {"the sets", "sets",
     [](LinkStudio& s) { return std::vector<Reply>{s.post("/api/app/sets", R"({"name":"other"})")}; }},
    {"the home's state folder", ".sorvani",
     [](LinkStudio& s) {
       return std::vector<Reply>{s.request("PUT", "/api/app/midi", R"({"input":null,"output":null})")};
     }},
    {"the home's programs", "keltra",
     [](LinkStudio& s) { return std::vector<Reply>{kernel_save_program(s, "keltra/lead.klx")}; }},
    {"the home's beats", "dornet",
     [](LinkStudio& s) { return std::vector<Reply>{kernel_save_program(s, "dornet/beat.drn")}; }},
    {"the project's state folder", "@/.sorvani",
     [](LinkStudio& s) {
       return std::vector<Reply>{s.post("/api/app/projects/open", R"({"name":"demo"})"),
                                 s.post("/api/app/tags/build", "{}"),
                                 s.post("/api/app/tags/deposit", R"({"entity":"track:keys","words":"warm"})")};
     }},
    {"the tags folder", "@/.sorvani/tags",
     [](LinkStudio& s) {
       return std::vector<Reply>{s.post("/api/app/tags/build", "{}"),
                                 s.post("/api/app/tags/deposit", R"({"entity":"track:keys","words":"warm"})")};
     }},
    {"the pad's prints", "@/derived/pad", [](LinkStudio& s) { return std::vector<Reply>{print_take(s)}; }},
    {"the derived folder", "@/derived", [](LinkStudio& s) { return std::vector<Reply>{print_take(s)}; }},
    {"the project's programs", "@/keltra",
     [](LinkStudio& s) { return std::vector<Reply>{save_program(s, "keltra/lead.klx")}; }},
    {"the project's beats", "@/dornet",
     [](LinkStudio& s) { return std::vector<Reply>{save_program(s, "dornet/beat.drn")}; }},
    {"the project's plans", "@/plans",
     [](LinkStudio& s) { return std::vector<Reply>{save_program(s, "plans/quick.plan")}; }},
    {"the renders", "@/bounces",
     [](LinkStudio& s) {
       std::vector<Reply> replies{s.post("/api/app/render", R"({"keep":"all"})")};
       if (replies[0].status == 200) s.wait_for_render();
       replies.push_back(s.get("/media/bounce/r0001/master.wav"));
       replies.push_back(s.get("/api/app/frames?rev=r0001"));
       return replies;
     }},
    {"the examples", "@/examples", [](LinkStudio& s) { return std::vector<Reply>{upload_kick(s)}; }},
    {"the uploads' spool", ".sorvani/uploads", [](LinkStudio& s) { return std::vector<Reply>{upload_kick(s)}; }},
    {"the tag corpus", "@/.sorvani/tags/corpus", build_tags},
    {"ruvo's outputs", "@/.sorvani/tags/ruvo", build_tags},
    {"a render's revision", "@/bounces/r0001",
     [](LinkStudio& s) {
       std::vector<Reply> replies{s.post("/api/app/render", R"({"keep":"all"})")};
       if (replies[0].status == 200) s.wait_for_render();
       for (const char* target : {"/media/bounce/r0001/master.wav", "/api/app/frames?rev=r0001",
                                  "/api/app/peaks?rev=r0001&file=master.wav", "/api/app/renders"}) {
         replies.push_back(s.get(target));
       }
       return replies;
     }},
    {"the plan renders", "@/bounces/plans", render_plan},
    {"a plan's render", "@/bounces/plans/quick", render_plan},
    {"the caches", "@/.cache",
     [](LinkStudio& s) { return std::vector<Reply>{s.get("/api/app/peaks?track=keys"), s.get("/api/app/arrangement")}; }},
    {"the decoded examples", "@/examples/.decoded",
     [](LinkStudio& s) { return std::vector<Reply>{upload_kick(s), s.get("/media/example/kick")}; }},
    {"a set's caches", "sets/demo/.cache",
     [](LinkStudio& s) {
       return std::vector<Reply>{s.post("/api/app/set/render", R"({"from_bar":1,"to_bar":2})"),
                                 s.get("/api/app/set/bounce?file=r0001.wav")};
     }},
};

// The sweeps of what a killed studio left: the start-up's over the home,
// the one of a project opening, and the one of a set opening.
std::vector<Reply> sweep(LinkStudio& s) {
  modules::sweep_home_leftovers(s.studio().home());
  return {s.post("/api/app/projects/open", R"({"name":"demo"})"), s.post("/api/app/set/open", R"({"name":"demo"})")};
}

// With the kernel's resolver and with the walk a name at a time, as a
// kernel without openat2 has it.
TEST(StudioWrites, AFolderOfTheStudiosThatIsALinkTakesNothingOutsideAndServesNothingOfIt) {
  for (const fs::Resolver resolver : {fs::Resolver::kernel, fs::Resolver::names})
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(std::string(c.what) + (resolver == fs::Resolver::kernel ? "" : ", a name at a time"));
    fs::use_resolver(resolver);
    LinkStudio s;
    TempFolder outside;
    furnish_outside(outside.path());
    const std::string link = c.link;
    const stdfs::path folder =
        link.starts_with("@/") ? s.project() / link.substr(2) : s.studio().home() / link;
    std::error_code ignored;
    stdfs::remove_all(folder, ignored);
    stdfs::create_directories(folder.parent_path());
    stdfs::create_directory_symlink(outside.path(), folder);
    const auto before = outside_files(outside.path());

    std::vector<Reply> replies = c.act(s);
    for (Reply& swept : sweep(s)) replies.push_back(std::move(swept));
    EXPECT_EQ(changes(before, outside_files(outside.path())), "") << "written or removed through the link";
    for (const Reply& reply : replies) {
      EXPECT_EQ(reply.body.find("planted-outside"), std::string::npos)
          << "served from outside: " << reply.body.substr(0, 200);
    }
    EXPECT_EQ(s.get("/api/app/info").status, 200) << "the studio no longer answers";
  }
  fs::use_resolver(fs::Resolver::kernel);
}

// Another program swaps the peaks cache's folder for a link to a folder
// outside, again and again, while the studio writes the peaks of 2,000
// files of a render (one file, linked under 2,000 names, each with a
// cache of its own). No file, whole or temporary, may land outside.
TEST(StudioWrites, AFolderSwappedForALinkWhileTheStudioWritesThereTakesNothingOutside) {
  constexpr int kWrites = 2000;
  LinkStudio s;
  TempFolder outside;
  const stdfs::path revision = s.project() / "bounces" / "r0001";
  stdfs::create_directories(revision);
  const auto named = [](int i) { return "pass-" + std::to_string(i) + ".wav"; };
  for (int i = 1; i <= kWrites; ++i) stdfs::create_hard_link(s.files() / "reference.wav", revision / named(i));
  const Reply first = s.get("/api/app/peaks?rev=r0001&file=" + named(1));
  ASSERT_EQ(first.status, 200) << first.body;
  const stdfs::path peaks = s.project() / ".cache" / "peaks";
  ASSERT_TRUE(stdfs::is_directory(peaks));

  sorvani::testing::LinkSwapper swapper(peaks, outside.path());
  for (int i = 2; i <= kWrites; ++i) (void)s.get("/api/app/peaks?rev=r0001&file=" + named(i));
  const long links = swapper.stop();
  EXPECT_GT(links, 0);
  const auto written = outside_files(outside.path());
  RecordProperty("links", static_cast<int>(links));
  RecordProperty("files_outside", static_cast<int>(written.size()));
  EXPECT_TRUE(written.empty()) << written.size() << " files written outside while " << links
                               << " links stood in the folder's place:" << changes({}, written).substr(0, 400);
  EXPECT_EQ(s.get("/api/app/peaks?rev=r0001&file=" + named(1)).status, 200) << "the cache is the studio's again";
}

struct SharedFileCase {
  const char* what;
  // The file that has a second name outside: below the home, or below the
  // project when it begins with "@/".
  const char* file;
  std::function<void(LinkStudio&)> act;
};

Reply open_project(LinkStudio& s, const char* name) {
  return s.post("/api/app/projects/open", std::string(R"({"name":")") + name + R"("})");
}

// Files the studio writes where they stand (a hold, an appended log) and
// files it replaces whole (a document, a program, a set's mix).
const SharedFileCase kSharedFileCases[] = {
    {"the project's hold", "@/.sorvani/open.lock",
     [](LinkStudio& s) {
       s.studio().add_project("other", noise_session(s.files(), "other", 1));
       (void)open_project(s, "other");
       (void)open_project(s, "demo");
     }},
    {"the tag deposits", "@/.sorvani/tags/deposits.jsonl",
     [](LinkStudio& s) { (void)s.post("/api/app/tags/deposit", R"({"entity":"track:keys","words":"warm"})"); }},
    {"the pad's history", "@/derived/pad/history.jsonl", [](LinkStudio& s) { (void)print_take(s); }},
    {"the session", "@/session.json",
     [](LinkStudio& s) { (void)s.request("PUT", "/api/app/session", s.studio().open_session_json()); }},
    {"a program", "@/keltra/lead.klx", [](LinkStudio& s) { (void)save_program(s, "keltra/lead.klx"); }},
    {"a set's mix", "sets/demo/set.mix",
     [](LinkStudio& s) { (void)s.request("PUT", "/api/app/set/source", R"({"source":"tempo 120\n"})"); }},
};

// A file of the studio's that is a second name (a hard link) of a file
// outside, as a restore or a sync client can leave one: whatever the
// studio does with it, the file outside keeps its bytes.
TEST(StudioWrites, AFileOfTheStudiosThatSharesItsBytesWithOneOutsideNeverChangesThatOne) {
  for (const SharedFileCase& c : kSharedFileCases) {
    SCOPED_TRACE(c.what);
    LinkStudio s;
    TempFolder outside;
    const stdfs::path theirs = outside / "theirs.txt";
    write_text(theirs, "{\"planted-outside\": true}\n");
    const std::string name = c.file;
    const stdfs::path file = name.starts_with("@/") ? s.project() / name.substr(2) : s.studio().home() / name;
    std::error_code ignored;
    stdfs::remove(file, ignored);
    stdfs::create_directories(file.parent_path());
    stdfs::create_hard_link(theirs, file);

    c.act(s);
    EXPECT_EQ(read_text(theirs), "{\"planted-outside\": true}\n") << "written through the second name";
    EXPECT_EQ(s.get("/api/app/info").status, 200) << "the studio no longer answers";
  }
}

// ruvo, the program a tag build runs, writes its outputs by path in a
// process of its own. Here another program swaps a folder on the way to
// them for a link to a folder outside while ruvo runs (a stand-in started
// in ruvo's place does it, then runs the real ruvo): copying the corpus's
// documents there, so that ruvo, reading through the link, has parts to
// write about, moving the folder aside and putting the link in its place.
// Nothing ruvo writes lands outside; it all lands in the folder the build
// opened, moved aside now.
TEST(StudioWrites, AFolderSwappedForALinkWhileRuvoRunsTakesNoneOfItsOutputsOutside) {
  // The folder swapped, below the project; where the output folder lies
  // below it.
  struct Swap {
    const char* folder;
    const char* output;
  };
  const Swap swaps[] = {{".sorvani/tags/ruvo", "."}, {".sorvani/tags", "ruvo"}, {".sorvani", "tags/ruvo"}};
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.folder);
    TempFolder files, outside, bin;
    Studio studio;
    studio.open_directly("demo", noise_session(files.path(), "demo", 2));
    const stdfs::path folder = studio.projects() / "demo" / swap.folder;
    write_text(bin / "ruvo",
               "#!/bin/sh\nset -e\nF='" + folder.string() + "'\nOUT='" + outside.path().string() + "'\n" +
                   "mkdir -p \"$F\"\n"
                   "(cd \"$F\" && find . -name '*.md' | while read -r md; do mkdir -p \"$OUT/${md%/*}\"; "
                   "cp \"$md\" \"$OUT/$md\"; done)\n"
                   "mv \"$F\" \"$F.moved\"\nln -s \"$OUT\" \"$F\"\nexec '" +
                   (stdfs::path(SORVANI_BINARY_DIR) / "ruvo").string() + "' \"$@\"\n");
    stdfs::permissions(bin / "ruvo", stdfs::perms::owner_all);
    studio.state().subsystems.get<tags::TagsState>().build.places = tags::ToolPlaces{bin.path().string(), {}, {}};

    const Reply built = call(studio.port(), "POST", "/api/app/tags/build", json_headers(), "{}");
    ASSERT_EQ(stdfs::symlink_status(folder).type(), stdfs::file_type::symlink) << built.body;
    std::vector<std::string> theirs;
    for (const auto& [name, text] : outside_files(outside.path())) {
      if (text != "folder" && !name.ends_with(".md")) theirs.push_back(name);
    }
    EXPECT_EQ(theirs, std::vector<std::string>{}) << "ruvo wrote outside: " << built.body;
    const stdfs::path report = stdfs::path(folder.string() + ".moved") / swap.output / "report.json";
    EXPECT_TRUE(stdfs::is_regular_file(report)) << "ruvo wrote nothing where the build opened its folder";
  }
}

// A project whose session.json is a link to a session outside it: opening
// the project does not read that session, and says why.
TEST(StudioWrites, ASessionLinkedOutsideTheProjectIsNotRead) {
  LinkStudio s;
  TempFolder outside;
  const stdfs::path other = s.studio().projects() / "other";
  stdfs::create_directories(other);
  write_text(outside / "session.json", read_text(s.project() / "session.json"));
  stdfs::create_symlink(outside / "session.json", other / "session.json");
  const Reply opened = s.post("/api/app/projects/open", R"({"name":"other"})");
  EXPECT_NE(opened.status, 200) << opened.body;
  EXPECT_NE(opened.body.find("session.json"), std::string::npos) << opened.body;
  EXPECT_EQ(s.get("/api/app/session").body.find(R"("name":"other")"), std::string::npos);
}

// A path a request carries that holds a NUL byte (\u0000 in a JSON body,
// %00 in a query; "{files}" is a folder of real files, which holds ex.wav
// and stems/) is refused, and nothing the studio stores keeps it. "requests": one a line,
// "METHOD /target JSON-body"; "replies": each one's status and body, the
// body's columns masked.
SORVANI_TEXT_CASES(NulInPaths, "tests/server/studio/cases/nul_paths", [](const sorvani::testing::TextCase& c) {
  LinkStudio s;
  noise_file(s.files() / "ex.wav", "1");
  stdfs::create_directories(s.files() / "stems");
  noise_file(s.files() / "stems" / "kick.wav", "1");
  const std::string session_before = read_text(s.project() / "session.json");
  const std::string set_before = read_text(s.studio().home() / "sets" / "demo" / "set.json");
  std::string replies;
  for (std::string line : c.lines("requests")) {
    for (std::size_t at; (at = line.find("{files}")) != std::string::npos;) line.replace(at, 7, s.files().string());
    const std::size_t space = line.find(' ');
    const std::size_t body_at = line.find(' ', space + 1);
    const std::string method = line.substr(0, space);
    const std::string target = line.substr(space + 1, body_at == std::string::npos ? std::string::npos : body_at - space - 1);
    const std::string body = body_at == std::string::npos ? "" : line.substr(body_at + 1);
    const Reply reply = method == "GET" ? s.get(target) : s.request(method, target, body);
    std::string shown = sorvani::testing::replace_matches(reply.body, "column [0-9]+", "column <n>");
    for (std::size_t at; (at = shown.find(s.files().string())) != std::string::npos;) {
      shown.replace(at, s.files().string().size(), "{files}");
    }
    replies += std::to_string(reply.status) + " " + shown + "\n";
  }
  EXPECT_EQ(read_text(s.project() / "session.json"), session_before);
  EXPECT_EQ(read_text(s.studio().home() / "sets" / "demo" / "set.json"), set_before);
  return sorvani::testing::Outputs{{"replies", replies}};
});

}  // namespace
}  // namespace sorvani::server
