/*
 * Runs program-file writers one at a time under a process-wide mutex, and tells a separately
 * locked hook when one must wait.
 */
#include "base/fs/program_files.h"

#include "base/fs/fs.h"

namespace sorvani::fs {

namespace {

struct WaitHook {
  std::mutex mutex;
  std::function<void()> told;
};

WaitHook& wait_hook() {
  static WaitHook hook;
  return hook;
}

// Calls a copy with the hook's mutex released, so the callback may itself call
// `on_program_files_wait` without deadlock.
void tell_waiting() {
  WaitHook& hook = wait_hook();
  std::function<void()> told;
  {
    std::lock_guard lock(hook.mutex);
    told = hook.told;
  }
  if (told) told();
}

}  // namespace

std::unique_lock<std::mutex> lock_program_files() {
  static std::mutex program_files;
  std::unique_lock held(program_files, std::try_to_lock);
  if (!held.owns_lock()) {
    tell_waiting();
    held.lock();
  }
  return held;
}

void on_program_files_wait(std::function<void()> told) {
  WaitHook& hook = wait_hook();
  std::lock_guard lock(hook.mutex);
  hook.told = std::move(told);
}

Status write_program_file(const std::filesystem::path& file, std::string_view text,
                          const std::function<Status()>& before) {
  auto one_writer = lock_program_files();
  // `before` runs with the non-recursive lock held, so it must not call `lock_program_files` or
  // `write_program_file`; its failure returns before any folder is made.
  if (before) {
    if (Status go = before(); !go) return go;
  }
  (void)create_folders(file.parent_path());
  return write_file_atomic(file, text);
}

}  // namespace sorvani::fs
