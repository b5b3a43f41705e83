#pragma once
// A second program that swaps a folder of the studio's for a link to a
// folder outside, over and over, while the test makes the studio write
// there: whenever the folder stands as a real one it moves it aside and
// puts the link in its place, as a sync client or a hostile program could.
// It runs as a process of its own (python3), so the swaps race the studio's
// writes however its threads are scheduled.

#include <sys/types.h>

#include <filesystem>

namespace sorvani::testing {

class LinkSwapper {
 public:
  // Starts swapping `folder` with a link to `outside` and returns once the
  // first link has stood in the folder's place.
  LinkSwapper(const std::filesystem::path& folder, const std::filesystem::path& outside);
  // Stops it (when stop() was not called), taking the last link away.
  ~LinkSwapper();
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Stops the swapping and gives how many links it put in the folder's
  // place.
  long stop();

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
};

}  // namespace sorvani::testing
