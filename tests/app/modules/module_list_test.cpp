// The module list: every state has one owner, the start-up's states are
// taken by the module that keeps their type, and what modules do when a
// project opens runs in the list's order.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/modules/modules.h"
#include "daw/project/session_store.h"
#include "server/state/executor.h"
#include "server/state/project_open.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::modules {
namespace planted {

struct Counter {
  int value = 0;
};
struct Meter {};

void keep_counter(server::AppState& state) { keep_state<Counter>(state); }
void keep_meter(server::AppState& state) { keep_state<Meter>(state); }
void add_counter(server::AppState& state) { state.subsystems.add(std::make_shared<Counter>()); }

// What a module of a case registers, by the word the case file uses.
using AddStates = void (*)(server::AppState&);
AddStates registration(const std::string& word) {
  if (word == "keep-counter") return keep_counter;
  if (word == "keep-meter") return keep_meter;
  if (word == "add-counter") return add_counter;
  ADD_FAILURE() << "no registration " << word;
  return nullptr;
}

std::vector<std::string>& opened_log() {
  static std::vector<std::string> log;
  return log;
}
void first_hook(const std::shared_ptr<server::AppState>&, const project::Project& opened) {
  opened_log().push_back("first " + opened.name);
}
void second_hook(const std::shared_ptr<server::AppState>&, const project::Project& opened) {
  opened_log().push_back("second " + opened.name);
}

}  // namespace planted
namespace {

// Each line of "modules" is "<name> <registration>"; "given" (when
// present) makes the start-up give a Counter of value 7. The outcome is
// "ok" with the counter's value when one is kept, or the refusal.
sorvani::testing::Outputs register_case(const sorvani::testing::TextCase& c) {
  const std::vector<std::string> lines = c.lines("modules");
  std::vector<std::string> names;
  std::vector<AppModule> list;
  names.reserve(lines.size());
  for (const std::string& line : lines) {
    const std::size_t blank = line.find(' ');
    names.push_back(line.substr(0, blank));
    list.push_back({.name = names.back(), .add_states = planted::registration(line.substr(blank + 1))});
  }
  server::AppStateOptions options;
  if (c.find("given")) {
    (void)c.text("given");
    options.subsystems.add(std::make_shared<planted::Counter>(planted::Counter{7}));
  }
  auto made = make_app_state(std::move(options), list);
  std::string outcome;
  if (!made) {
    outcome = made.error().message + "\n";
  } else {
    auto counter = (*made)->subsystems.find<planted::Counter>();
    outcome = counter ? "ok, counter " + std::to_string(counter->value) + "\n" : "ok\n";
  }
  return {{"outcome", outcome}};
}

SORVANI_TEXT_CASES(ModuleStates, "tests/app/modules/cases/states", register_case);

TEST(ModuleList, TheStudiosListGivesEveryStateOneOwnerAndEveryModuleAName) {
  std::set<std::string_view> names;
  for (const AppModule& module : app_modules()) {
    EXPECT_FALSE(module.name.empty());
    EXPECT_TRUE(names.insert(module.name).second) << "two modules named " << module.name;
  }
  // The test studio is made by the studio's own list; it throws when the
  // list is refused.
  sorvani::testing::TestStudio studio;
  EXPECT_TRUE(studio.state().subsystems.status().ok());
}

TEST(ModuleList, WhatModulesDoWhenAProjectOpensRunsInTheListsOrderOncePerOpen) {
  const AppModule list[] = {
      {.name = "one", .on_project_open = planted::first_hook},
      {.name = "quiet"},
      {.name = "two", .on_project_open = planted::second_hook},
  };
  sorvani::testing::TestStudio studio;
  auto made = make_app_state({.home = studio.home(),
                              .kernel = studio.state().kernel,
                              .executor = studio.state().executor},
                             list);
  ASSERT_TRUE(made.ok());
  std::shared_ptr<server::AppState> state = std::move(made).value();
  planted::opened_log().clear();

  // Nothing open: nothing runs.
  ASSERT_TRUE(studio.run([state] { return server::prepare_open_project(state); }).ok());
  EXPECT_TRUE(planted::opened_log().empty());

  project::Project song{"song", studio.add_project("song", *sorvani::testing::sample_session("song")),
                        sorvani::testing::sample_session("song")};
  auto open = [state, song]() -> boost::asio::awaitable<void> {
    co_await state->project->open(song);
    co_await server::prepare_open_project(state);
  };
  ASSERT_TRUE(studio.run(open).ok());
  EXPECT_EQ(planted::opened_log(), (std::vector<std::string>{"first song", "second song"}));
}

}  // namespace
}  // namespace sorvani::modules
