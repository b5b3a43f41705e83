#pragma once
// Program files (keltra's .klx, dornet's .drn) have several writers in one
// process: the kernel's save, the project file route, the seeding of the
// example programs (written only while a workspace holds none) and the
// pad's takes (numbered after the takes already there). Each decides from
// what is on disk and then writes, so they take this one lock around both
// steps: no writer decides from a folder another is halfway through
// changing. Held only on threads that may block, never across a co_await.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::fs {

[[nodiscard]] std::unique_lock<std::mutex> lock_program_files();

// Told on the waiting thread, just before it waits, whenever a writer finds
// the lock held: a test that holds it learns that a writer is stuck behind
// it, not merely late. Empty: nothing is told.
void on_program_files_wait(std::function<void()> told);

// Writes a program text whole (a temporary file beside it, then a rename,
// so a listing or a reader never sees half a program), making its folder,
// under the lock. A folder that cannot be made shows in the write's error.
// `before`, when given, decides under the lock whether the write is made
// (its failure is the call's).
Status write_program_file(const std::filesystem::path& file, std::string_view text,
                          const std::function<Status()>& before = {});

}  // namespace sorvani::fs
