#include "studio/tags/build_turn.h"

#include <map>
#include <string>
#include <system_error>

namespace sorvani::tags {
namespace {

// One mutex per project folder for as long as some build holds or waits
// for it; entries whose mutex has gone are dropped as others are added.
std::shared_ptr<std::mutex> project_mutex(const std::filesystem::path& project) {
  static std::mutex registry_lock;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(project), error);
  if (error) key = project.lexically_normal();
  std::lock_guard<std::mutex> guard(registry_lock);
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  std::weak_ptr<std::mutex>& slot = registry[key.string()];
  std::shared_ptr<std::mutex> mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

BuildTurn::BuildTurn(std::shared_ptr<std::mutex> mutex)
    : mutex_(std::move(mutex)), lock_(*mutex_) {}

BuildTurn wait_for_build_turn(const std::filesystem::path& project) {
  return BuildTurn(project_mutex(project));
}

}  // namespace sorvani::tags
