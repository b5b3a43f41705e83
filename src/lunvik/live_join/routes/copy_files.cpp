/*
 * Puts a guest's copy on disk, the mix first and the set after it. If that copy is the open set,
 * the set goes through the set store, otherwise straight into its folder. File writes made here
 * run through spawn_blocking, and a failed mix write returns before the set is touched.
 */
#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_join/routes/join_parts.h"

namespace sorvani::live_join {

boost::asio::awaitable<Status> write_copy_files(std::shared_ptr<server::AppState> state,
                                                std::filesystem::path folder, SetFile file,
                                                std::string mix) {
  auto write_mix = [path = live::set_mix_path(folder), mix = std::move(mix)] {
    return fs::write_file_atomic(path, mix);
  };
  if (Status written = co_await async::spawn_blocking(std::move(write_mix)); !written) {
    co_return written;
  }
  live::SetStore& store = state->subsystems.get<live::SetStore>();
  bool open_here = false;
  {
    live::SetReadGuard open = co_await store.read();
    open_here = open->has_value() && (*open)->folder == folder;
  }
  if (open_here) {
    // Only while the open set is still this copy (its name is the copy's).
    live::SetChange replace = [file](SetFile& set) -> Status {
      if (set.name != file.name) return fail(ErrorKind::conflict, "the set was closed");
      set = file;
      return {};
    };
    Result<SetFile> changed = co_await store.change(std::move(replace));
    if (changed) co_return Status{};
    // A conflict, such as replace finding another set open, falls through to the direct write;
    // other errors end the call.
    if (changed.error().kind != ErrorKind::conflict) co_return std::move(changed).error();
  }
  auto write_set = [folder, file = std::move(file)] {
    return live::write_set_json(live::OpenSet{file.name, folder, file});
  };
  co_return co_await async::spawn_blocking(std::move(write_set));
}

}  // namespace sorvani::live_join
