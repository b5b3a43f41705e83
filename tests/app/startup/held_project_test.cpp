/*
 * Checks that a subcommand's write is refused just when a running studio has the target project
 * open, and that the refusal texts read as their case files say. A TestStudio plays the running
 * studio, and the instance record written into its home tells the check which port to ask and with
 * which token. The tests vary that record, the target path and what the studio has open, then look
 * at the Status that comes back. The text cases at the end build the messages directly, without a
 * studio.
 */
#include "app/startup/held_project.h"
#include "app/startup/instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "studio/home/home.h"
#include "support/files.h"
#include "daw/project/session_store.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::app {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::TestStudio;
using sorvani::testing::TestStudioOptions;

// The pid is a fixed 4242, not that of a process, so the expected refusal can name the same
// number.
std::string record_for(std::uint16_t port, std::string_view token) {
  return serialize_instance({port, std::string(token), 4242});
}

// A port on which nothing listens: a studio's that has gone.
std::uint16_t gone_port() {
  std::uint16_t port = 0;
  {
    // The inner block ends the studio before its port is returned, so the listener is closed by
    // the time a caller uses the number.
    TestStudio gone;
    port = gone.port();
  }
  return port;
}

// A running studio refuses a write into the project it has open, and only
// that one: every other state of the home lets the subcommand go on.
TEST(HeldProject, OnlyTheOpenProjectOfAStudioThatAnswersIsHeld) {
  TestStudioOptions options;
  options.project = std::make_shared<project::Project>(project::Project{"demo", {}, sorvani::testing::sample_session("demo")});
  TestStudio studio(std::move(options));
  const stdfs::path home = studio.home();
  const stdfs::path record = home::instance_record_path(home);
  studio.add_project("other", *sorvani::testing::sample_session("other"));
  // The link has another name and lies outside the projects folder, so comparing names or path
  // texts would miss that it leads to the open project.
  stdfs::create_symlink(studio.projects() / "demo", home / "demo-link");
  const std::string live = record_for(studio.port(), sorvani::testing::kStudioToken);

  enum class Record { Live, None, WrongToken, Gone, Fifo };
  struct Case {
    const char* name;
    Record record;
    stdfs::path project;
    bool held;
  };
  const Case cases[] = {
      {"its open project", Record::Live, studio.projects() / "demo", true},
      {"its open project through a link", Record::Live, home / "demo-link", true},
      {"another project", Record::Live, studio.projects() / "other", false},
      {"no record", Record::None, studio.projects() / "demo", false},
      {"a record whose token the studio refuses", Record::WrongToken, studio.projects() / "demo",
       false},
      {"a record of a studio that has gone", Record::Gone, studio.projects() / "demo", false},
      {"a FIFO under the record's name", Record::Fifo, studio.projects() / "demo", false},
  };
  // Taken while `studio` still listens, so the port of the gone studio can't be the live one.
  const std::uint16_t gone = gone_port();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a record. A live one left by the case before would make "no record"
    // look held.
    stdfs::remove(record);
    // Declared outside the switch so that the FIFO outlives the check and can be asked afterwards
    // whether it was waited on.
    std::unique_ptr<sorvani::testing::Fifo> fifo;
    switch (c.record) {
      case Record::Live: sorvani::testing::write_text(record, live); break;
      case Record::None: break;
      case Record::WrongToken:
        // The port is the live studio's, so the token alone makes this case differ from the held
        // one.
        sorvani::testing::write_text(record, record_for(studio.port(), "tok_wrong"));
        break;
      case Record::Gone:
        sorvani::testing::write_text(record, record_for(gone, sorvani::testing::kStudioToken));
        break;
      case Record::Fifo: fifo = std::make_unique<sorvani::testing::Fifo>(record); break;
    }
    Status allowed = refuse_while_studio_holds(home, c.project, "arrange");
    EXPECT_EQ(!allowed.ok(), c.held);
    if (c.held) {
      // The expected holder has an empty token although the record carries the real one: the
      // message must read the same without it.
      EXPECT_EQ(allowed.error().message,
                held_project_message("arrange", {{studio.port(), "", 4242}, "demo"}));
    }
    if (fifo) {
      EXPECT_FALSE(fifo->had_to_release()) << "the check waited on the FIFO";
    }
  }
}

TEST(HeldProject, AStudioWithNothingOpenHoldsNothing) {
  TestStudio studio;
  const stdfs::path home = studio.home();
  studio.add_project("demo", *sorvani::testing::sample_session("demo"));
  // Even with "demo" remembered as the last project: the studio says what
  // it has open, and it has nothing.
  sorvani::testing::write_text(home::last_project_path(home), "demo");
  // The record is a live one with the right token, so the check gets as far as the studio's own
  // answer. Without it the write would be allowed merely for want of a record.
  sorvani::testing::write_text(home::instance_record_path(home),
                               record_for(studio.port(), sorvani::testing::kStudioToken));
  EXPECT_TRUE(refuse_while_studio_holds(home, studio.projects() / "demo", "tags").ok());
}

SORVANI_TEXT_CASES(HeldProjectMessage, "tests/app/startup/cases/held_project",
                   [](const sorvani::testing::TextCase& c) {
                     // Takes the first line of a section; at() throws when the section has none.
                     auto line = [&](std::string_view section) { return c.lines(section).at(0); };
                     // The cast wraps a port above 65535 (65536 would become 0), so the cases must
                     // keep to the range.
                     HoldingStudio holder{{static_cast<std::uint16_t>(std::stoi(line("port"))), "",
                                           static_cast<std::uint32_t>(std::stoul(line("pid")))},
                                          line("project")};
                     return sorvani::testing::Outputs{
                         {"message", held_project_message(line("command"), holder)}};
                   });

SORVANI_TEXT_CASES(HomeHeldMessage, "tests/app/startup/cases/home_held",
                   [](const sorvani::testing::TextCase& c) {
                     auto line = [&](std::string_view section) { return c.lines(section).at(0); };
                     // A case without a "record" section means the record was read. The section's
                     // text keeps its line end, hence "missing\n"; any other text counts as
                     // unread.
                     HolderRecord record = HolderRecord::read;
                     if (const std::string* seen = c.find("record")) {
                       record = *seen == "missing\n" ? HolderRecord::missing : HolderRecord::unread;
                     }
                     return sorvani::testing::Outputs{
                         {"message", home_held_text(static_cast<std::uint32_t>(std::stoul(line("pid"))),
                                                    line("home"), record)}};
                   });

}  // namespace
}  // namespace sorvani::app
