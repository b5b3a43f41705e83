// The start-up's smaller parts: the project to open, provider keys, CLAP
// folders, socket addresses and the two banners.
#include <gtest/gtest.h>

#include <map>

#include "app/startup/project.h"
#include "daw/project/session_store.h"
#include "records/session.h"
#include "app/startup/serve.h"
#include "app/startup/services/assistant_keys.h"
#include "app/startup/services/clap_folders.h"
#include "app/startup/studio.h"
#include "studio/home/home.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"

namespace sorvani::app {
namespace {

using sorvani::testing::TempFolder;

// Only whitespace around the remembered name is forgiven: "  untitled \t\r\n" finds "untitled",
// while "al pha", with its inner space, matches nothing. A name that matches nothing gives the
// first entry in the order listed, here "Beta", so the caller's order decides the fallback.
TEST(ProjectToOpen, RememberedNameMustMatchExactly) {
  const std::vector<std::string> listed = {"Beta", "alpha", "untitled"};
  struct Case {
    const char* remembered;
    const char* chosen;
  };
  const Case cases[] = {
      {"alpha", "alpha"}, {"alpha\n", "alpha"}, {"  untitled \t\r\n", "untitled"},
      {"ALPHA", "Beta"},  // letter case differs: the first project
      {"gone", "Beta"},   // no longer exists
      {"", "Beta"},       {"al pha", "Beta"},
  };
  for (const Case& c : cases) {
    // The checks in this loop don't stop the test, so the trace ties a failure to the name that
    // caused it.
    SCOPED_TRACE(c.remembered);
    EXPECT_EQ(choose_project_name(c.remembered, listed), c.chosen);
  }
  // With no projects there is no first one to fall back on, so even a remembered name gives an
  // empty string.
  EXPECT_EQ(choose_project_name("alpha", {}), "");
}

// Covers a home with no projects of its own and then one with a remembered project, checking after
// both searches that the last-project file is just as it was.
TEST(ProjectToOpen, EmptyHomeGetsTheSeededProjectAndLastProjectIsNeverWritten) {
  TempFolder home;
  ASSERT_TRUE(home::create_home_folders(home.path()).ok());
  EXPECT_EQ(find_project_to_open(home.path()), "untitled");
  // The name alone isn't enough: by the time it is returned, its session.json must be on disk.
  EXPECT_TRUE(std::filesystem::is_regular_file(home / "projects/untitled/session.json"));
  // Choosing a project doesn't record the choice; the file is still absent after the search.
  EXPECT_FALSE(std::filesystem::exists(home::last_project_path(home.path())));

  // A folder under projects with a session.json holding just "{}" is enough to be chosen by name.
  sorvani::testing::write_text(home / "projects/zeta/session.json", "{}");
  sorvani::testing::write_text(home::last_project_path(home.path()), "zeta\n");
  EXPECT_EQ(find_project_to_open(home.path()), "zeta");
  // Compared with its line feed, so even writing back the trimmed name "zeta" would fail here.
  EXPECT_EQ(sorvani::testing::read_text(home::last_project_path(home.path())), "zeta\n");
}

// Opening a FIFO for reading normally blocks until a writer comes, so a plain read of the
// remembered name could hang the start-up for good. It has to count as no remembered name instead.
TEST(ProjectToOpen, ALastProjectThatIsAFifoReadsAsNoneAtOnce) {
  TempFolder home;
  ASSERT_TRUE(home::create_home_folders(home.path()).ok());
  sorvani::testing::write_text(home / "projects/alpha/session.json", "{}");
  sorvani::testing::write_text(home / "projects/zeta/session.json", "{}");
  // Stands exactly where the last-project file would be, and lives until the test ends so that the
  // search meets it.
  sorvani::testing::Fifo remembered(home::last_project_path(home.path()));
  // With nothing remembered the first project wins: "alpha" comes before "zeta".
  EXPECT_EQ(find_project_to_open(home.path()), "alpha");
  // The right name could still come back after a wait, so the absence of blocking is checked on
  // its own.
  EXPECT_FALSE(remembered.had_to_release()) << "the start waited on the FIFO";
}

// Pins the text of three different refusals, then one success. The projects are separate folders
// under one root, so the cases don't affect one another.
TEST(ProjectToOpen, LoadProjectMessages) {
  TempFolder projects;
  // The text stops right after the colon, so the parser runs out of input where a value must come.
  sorvani::testing::write_text(projects / "broken/session.json", "{\"name\": ");
  const std::string good_text = sorvani::testing::read_text(
      std::filesystem::path(SORVANI_SOURCE_DIR) / "tests/studio/seed/fixtures/untitled_session.json");
  sorvani::testing::write_text(projects / "good/session.json", good_text);
  // Well-formed but no session the studio may take: the open route refuses
  // it, and so does the start-up.
  std::string no_rate = good_text;
  // Swaps the five characters of the first "48000" for "0" and leaves the rest valid. The fixture
  // must contain that number: otherwise find gives npos and replace throws std::out_of_range.
  no_rate.replace(no_rate.find("48000"), 5, "0");
  sorvani::testing::write_text(projects / "no-rate/session.json", no_rate);

  auto missing = load_project(projects / "missing");
  ASSERT_FALSE(missing.ok());
  // A missing file is reported with its full path, while the parse and sample rate refusals below
  // begin with the bare file name.
  EXPECT_EQ(missing.error().message, (projects / "missing/session.json").string() +
                                         ": No such file or directory (os error 2)");

  auto broken = load_project(projects / "broken");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // parser's message is left free.
  EXPECT_EQ(broken.error().message.rfind("session.json: EOF while parsing", 0), 0u)
      << broken.error().message;

  auto refused = load_project(projects / "no-rate");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "session.json: sample rate 0 Hz: a session runs at 8000 to 768000 Hz");

  auto good = load_project(projects / "good");
  ASSERT_TRUE(good.ok()) << good.error().message;
  // The expected name is that of the folder, "good".
  EXPECT_EQ(good.value().name, "good");
  EXPECT_EQ(good.value().dir, projects / "good");
  EXPECT_EQ(good.value().session->sample_rate, 48000u);
}

// Reads several line forms at once. "export" and matching quotes are stripped, and the value is
// cut off at the first equals sign, so SPACED gives "a=b". A later line replaces an earlier one:
// "sk-one" gives way to "sk-later". Comments, blank lines, lines without an equals sign and names
// with an empty value, quoted or not, leave no entry.
TEST(ProviderKeys, KeysFileLines) {
  const auto keys = services::parse_keys_env(
      "# a comment\n"
      "\n"
      "OPENAI_API_KEY = 'sk-one' \r\n"
      "export DEEPSEEK_API_KEY=\"ds-two\"\n"
      "NO_EQUALS_SIGN\n"
      "EMPTY=\n"
      "QUOTES_ONLY=\"\"\n"
      "OPENAI_API_KEY=sk-later\n"
      "   SPACED=a=b  ");
  const std::map<std::string, std::string> expected = {
      {"OPENAI_API_KEY", "sk-later"}, {"DEEPSEEK_API_KEY", "ds-two"}, {"SPACED", "a=b"}};
  // Whole maps are compared, so an unexpected extra entry such as EMPTY fails as well as a missing
  // one.
  EXPECT_EQ(keys, expected);
}

// The lookup is handed over as a plain function, which can't carry a map of its own, so it reaches
// the test's map through this pointer. It must point to a live map before a lookup, which
// dereferences it unchecked.
std::map<std::string, std::string>* fake_env = nullptr;
std::optional<std::string> from_fake_env(const char* name) {
  auto found = fake_env->find(name);
  // An absent variable gives nullopt, which keeps it apart from one that is set but blank.
  if (found == fake_env->end()) return std::nullopt;
  return found->second;
}

// The four files cover the search order: the first doesn't exist, the next names neither
// provider's key, second.env names both and third.env repeats one. OPENAI_API_KEY is also in the
// environment, so "file-key" must lose to it; the DeepSeek key must come from second.env, not from
// third.env.
TEST(ProviderKeys, EnvironmentWinsThenTheFirstFileThatNamesTheKey) {
  TempFolder folder;
  sorvani::testing::write_text(folder / "first.env", "OTHER=1\n");
  sorvani::testing::write_text(folder / "second.env", "DEEPSEEK_API_KEY=ds\nOPENAI_API_KEY=file-key\n");
  sorvani::testing::write_text(folder / "third.env", "DEEPSEEK_API_KEY=later\n");
  std::map<std::string, std::string> env = {{"OPENAI_API_KEY", "sk-env"}};
  fake_env = &env;
  services::KeySources sources{
      {folder / "missing.env", folder / "first.env", folder / "second.env", folder / "third.env"},
      &from_fake_env};

  auto providers = list_providers(*services::new_assistant(sources));
  // Stops the test here if the count is wrong, since the lines below index both entries.
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].id, "openai");
  EXPECT_EQ(providers[0].label, "OpenAI");
  EXPECT_TRUE(providers[0].available);
  EXPECT_EQ(providers[0].key_source, "environment");
  EXPECT_EQ(providers[1].id, "deepseek");
  // A key from a file is reported by that file's path, where one from the environment gives the
  // word "environment".
  EXPECT_EQ(providers[1].key_source, (folder / "second.env").string());

  // Assigns into the same map, so fake_env still points to it and the lookup sees the new
  // contents.
  env = {{"OPENAI_API_KEY", "  \t"}};  // blank: not a key
  // Without files to fall back on, a blank variable must leave the provider with no key at all.
  sources.key_files = {};
  providers = list_providers(*services::new_assistant(sources));
  EXPECT_FALSE(providers[0].available);
  EXPECT_FALSE(providers[0].key_source.has_value());
  EXPECT_FALSE(providers[1].available);
  // The map ends with this test, so the pointer is cleared before it would refer to a destroyed
  // object.
  fake_env = nullptr;
}

TEST(ProviderKeys, CandidateFilesInOrder) {
  auto paths = services::keys_env_paths("/home/me/Sorvani Studio");
  // More candidates may follow; the first must be the one in the given home, and of the second
  // just the file name is fixed.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/home/me/Sorvani Studio/keys.env");
  EXPECT_EQ(paths[1].filename(), "keys.env");
}

TEST(ClapFolders, HomeThenSystemThenPathVariable) {
  using Paths = std::vector<std::filesystem::path>;
  // The first field is the path variable, the second the home. Splitting "/a::/b/c:" at the colons
  // gives "/a", "", "/b/c" and "", and the empty pieces are dropped. The variable's folders come
  // last, in their own order.
  EXPECT_EQ(services::clap_search_folders({"/a::/b/c:", "/home/me"}),
            (Paths{"/home/me/.clap", "/usr/lib/clap", "/a", "/b/c"}));
  // Without a home or a variable the system folder is still searched.
  EXPECT_EQ(services::clap_search_folders({std::nullopt, std::nullopt}), (Paths{"/usr/lib/clap"}));
}

TEST(SocketAddress, ParsedWithoutResolvingNames) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: refused
  };
  // Port 0 is accepted, while 65536 is one more than 16 bits can hold. Signs are refused, even
  // "+80". An IPv6 address needs its brackets, without which "::1:7749" can't be told from a
  // longer address, and brackets around an IPv4 address are refused. The long form of ::1 comes
  // back shortened, so output is built from the parsed address and not copied from the input.
  const Case cases[] = {
      {"127.0.0.1:7749", "127.0.0.1:7749"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:7750", "[::1]:7750"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"localhost:7749", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:+80", nullptr},
      {"::1:7749", nullptr},
      {"[127.0.0.1]:7749", nullptr},
      {"[::1]7749", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_socket_address(c.text);
    if (!c.shown) {
      ASSERT_FALSE(parsed.ok());
      // One message serves every refusal here, whichever part of the text was wrong.
      EXPECT_EQ(parsed.error().message, "invalid socket address syntax");
    } else {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(to_string(parsed.value()), c.shown);
    }
  }
}

// A std::string and not a bare literal, so that the expected banners can be joined with +; two
// literals can't be added. It carries its own line feed.
const std::string kRule =
    "  \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\n";

// Names are padded to 11 columns and followed by a space: "openai" gets five spaces of padding and
// then the separator. "longer-than-11" has 14 characters, so it is neither cut nor padded and
// keeps just the separator. The empty project name must show as "(none)".
TEST(Banners, Studio) {
  StudioBanner banner{50000, "/home/me/Sorvani Studio", "", 3, {}};
  banner.providers = {{"openai", "OpenAI", true, "environment"},
                      {"deepseek", "DeepSeek", true, "/home/me/keys.env"},
                      {"longer-than-11", "X", false, std::nullopt}};
  EXPECT_EQ(studio_banner(banner),
            "\n  Sorvani Studio\n" + kRule +
                "  open        http://127.0.0.1:50000/\n"
                "  home        /home/me/Sorvani Studio\n"
                "  project     (none)\n"
                "  record      3 nodes restored\n"
                "  openai      key found (environment)\n"
                "  deepseek    key found (/home/me/keys.env)\n"
                "  longer-than-11 no key\n" +
                kRule +
                "  Quit from the studio's title bar (or close this window) to stop it.\n\n");
  EXPECT_EQ(handover_line(7749), "  Sorvani Studio is already running on port 7749; opening it.\n");
}

// The first banner leaves the optional fields unset and the model server unreachable, and is
// compared whole. The second sets them and looks just for the lines that change.
TEST(Banners, Serve) {
  ServeBanner banner{"127.0.0.1:7749",
                     "sv_tok",
                     "workspace",
                     std::nullopt,
                     0,
                     std::nullopt,
                     "127.0.0.1:7750",
                     "http://127.0.0.1:11434",
                     "llama3.2",
                     false};
  EXPECT_EQ(serve_banner(banner),
            "\n  sorvani daemon\n" + kRule +
                "  listening   http://127.0.0.1:7749\n"
                "  token       sv_tok\n"
                "  workspace   workspace\n"
                "  restored    (nothing -- fresh runtime)\n"
                "  watching    (nothing -- pass --watch <render folder>)\n"
                "  fl-link     127.0.0.1:7750 (device_sorvani.py dials in here)\n"
                "  ollama      http://127.0.0.1:11434 [llama3.2] UNREACHABLE\n" +
                kRule +
                "  paste the token into the web tool to pair.\n"
                "  everything stays on this machine.\n\n");
  // The line shows this count as the record and the node count in brackets; in the first banner it
  // was unset, which gave "fresh runtime".
  banner.restored_executed = 12;
  banner.restored_nodes = 3;
  banner.watch = "renders";
  banner.ollama_reachable = true;
  const std::string text = serve_banner(banner);
  EXPECT_NE(text.find("  restored    record 12 (3 nodes)\n"), std::string::npos);
  EXPECT_NE(text.find("  watching    renders\n"), std::string::npos);
  EXPECT_NE(text.find("[llama3.2] reachable\n"), std::string::npos);
  EXPECT_EQ(address_in_use_message(7749),
            "port 7749 is already held by another process.\n"
            "  Something else is listening there -- possibly another sorvani, possibly an "
            "unrelated program.\n"
            "  Pass a different port: --addr 127.0.0.1:7750");
}

}  // namespace
}  // namespace sorvani::app
