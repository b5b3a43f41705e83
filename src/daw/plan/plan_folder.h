#pragma once
// The folder of a plan's render, bounces/plans/<slug>/, is replaced whole:
// a render writes into a fresh hidden folder beside it, which takes the old
// folder's place only once every file is written. A render that fails
// leaves the last good folder as it was, and renders of one folder take
// turns, so two of them never write, delete or mix each other's files.

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/error/error.h"

namespace sorvani::plan {

using Path = std::filesystem::path;

class FreshPlanFolder {
 public:
  // Waits until no other render of `target` runs, then makes the fresh
  // folder (and every missing folder above `target`). Fails with the
  // system's text.
  static Result<FreshPlanFolder> begin(const Path& target);

  FreshPlanFolder(FreshPlanFolder&& other) noexcept;
  FreshPlanFolder& operator=(FreshPlanFolder&&) = delete;
  FreshPlanFolder(const FreshPlanFolder&) = delete;
  // Removes the fresh folder unless it took the target's place.
  ~FreshPlanFolder();

  // Where the render writes its files.
  const Path& path() const { return fresh_; }

  // The fresh folder becomes `target` in one step; the old folder and all
  // it held is gone. Fails with the system's text, leaving the old folder.
  Status replace_target();

 private:
  FreshPlanFolder(std::shared_ptr<std::mutex> turn, Path target, Path fresh);

  std::shared_ptr<std::mutex> turn_;
  std::unique_lock<std::mutex> held_;
  Path target_;
  Path fresh_;
};

}  // namespace sorvani::plan
