#pragma once
// A folder replaced whole (a plan's render, a match's auditions): the new
// files go into a fresh hidden folder beside the target, which takes the
// target's place in one step (RENAME_EXCHANGE) only once every file is
// written. A reader sees the old folder or the new one, never neither; a
// writer that fails leaves the last good folder as it was; writers of one
// target take turns, so two of them never write, delete or mix each
// other's files. What a killed writer left beside the target (its fresh
// folder, or the old one stepped aside) is removed by the next writer of
// that target once its process is gone.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::fs {

class FreshFolder {
 public:
  // Waits until no other writer of `target` in this process runs, then
  // makes the fresh folder (and every missing folder above `target`).
  // Fails with the system's text.
  static Result<FreshFolder> begin(const std::filesystem::path& target);

  FreshFolder(FreshFolder&& other) noexcept;
  FreshFolder& operator=(FreshFolder&&) = delete;
  FreshFolder(const FreshFolder&) = delete;
  // Removes the fresh folder unless it took the target's place.
  ~FreshFolder();

  // Where the writer puts its files.
  const std::filesystem::path& path() const { return fresh_; }

  // The fresh folder becomes the target in one step; the old folder and
  // all it held is gone. Fails with the system's text, leaving the old
  // folder.
  Status replace_target();

  // The fresh folder takes the target's name, which must be free: when
  // anything stands there (a writer of another process made it meanwhile)
  // it fails with "File exists (os error 17)" (a conflict), leaving that as it was and
  // the fresh folder to go. For a folder that is made once, never
  // replaced (a new project).
  Status take_free_name();

  // A failure met with the file `name` of the folder (none: the folder
  // itself), told for the file where the producer will look for it, in
  // the target, as save_failure tells it for `root`.
  Error told(const std::filesystem::path& root, std::string_view name, Error failure) const;

 private:
  FreshFolder(std::shared_ptr<std::mutex> turn, std::filesystem::path target,
              std::filesystem::path fresh);

  std::shared_ptr<std::mutex> turn_;
  std::unique_lock<std::mutex> held_;
  std::filesystem::path target_;
  std::filesystem::path fresh_;
};

// Whether `name` is one a writer gives its hidden folders beside a target
// (".<target>.rendering-<pid>-XXXXXX" and the like): the studio's own,
// never a producer's folder of that name.
bool is_fresh_folder_name(std::string_view name);

// The folders in `parent` that writers of replaced folders left behind and
// whose process is gone (never one of this process), removed with all they
// held; gives what was removed. For the sweep at start-up.
std::vector<std::filesystem::path> sweep_abandoned_fresh_folders(const std::filesystem::path& parent);

}  // namespace sorvani::fs
