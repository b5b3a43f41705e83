/*
 * Hands out one shared mutex per folder from a locked, process-wide map that holds only weak
 * pointers, so the map itself never keeps a mutex alive.
 */
#include "base/fs/folder_mutex.h"

#include <map>
#include <string>
#include <system_error>

namespace sorvani::fs {

std::shared_ptr<std::mutex> folder_mutex(const std::filesystem::path& folder) {
  static std::mutex registry_lock;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
  if (error) key = folder.lexically_normal();
  std::lock_guard<std::mutex> guard(registry_lock);
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  std::weak_ptr<std::mutex>& slot = registry[key.string()];
  std::shared_ptr<std::mutex> mutex = slot.lock();
  // Null for a new key, and also when the last holder let go after the sweep above.
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace sorvani::fs
