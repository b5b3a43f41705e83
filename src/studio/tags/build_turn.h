#pragma once
// Builds of one project take turns: a build asked for while another of the
// same project runs waits for it, so only one at a time deletes and
// rewrites the corpus, hands ruvo its output folder and saves graph.json.
// Builds of different projects do not wait for each other.

#include <filesystem>
#include <memory>
#include <mutex>

namespace sorvani::tags {

// Held for the whole of one build; the turn passes on when it goes.
class BuildTurn {
 public:
  explicit BuildTurn(std::shared_ptr<std::mutex> mutex);

 private:
  std::shared_ptr<std::mutex> mutex_;  // kept alive while held
  std::unique_lock<std::mutex> lock_;
};

// Waits until no other build of the project (its folder, spelt any way)
// runs, then gives the turn.
BuildTurn wait_for_build_turn(const std::filesystem::path& project);

}  // namespace sorvani::tags
