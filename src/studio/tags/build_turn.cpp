#include "studio/tags/build_turn.h"

#include "base/fs/folder_mutex.h"

namespace sorvani::tags {

BuildTurn::BuildTurn(std::shared_ptr<std::mutex> mutex)
    : mutex_(std::move(mutex)), lock_(*mutex_) {}

BuildTurn wait_for_build_turn(const std::filesystem::path& project) {
  return BuildTurn(fs::folder_mutex(project));
}

}  // namespace sorvani::tags
