#include "integrations/clap_host/entry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "integrations/clap_host/call_watch.h"

namespace sorvani::clap_host {
namespace {

struct CachedEntry {
  const clap_plugin_entry_t* entry = nullptr;
  std::size_t users = 0;
};

// Keyed by the library's handle, not its path: two paths to one file (a
// link) are one library to the dynamic loader, and must be one entry too.
struct EntryCache {
  std::mutex mutex;
  std::map<void*, CachedEntry> entries;
};

EntryCache& entry_cache() {
  static EntryCache* cache = new EntryCache;  // outlives every static user
  return *cache;
}

std::string version_text(clap_version_t v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

std::string loader_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

LoadedEntry::LoadedEntry(LoadedEntry&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

LoadedEntry& LoadedEntry::operator=(LoadedEntry&& other) noexcept {
  if (this != &other) {
    release();
    library_ = std::exchange(other.library_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

LoadedEntry::~LoadedEntry() { release(); }

const void* LoadedEntry::factory(const char* id) const {
  if (!entry_ || !entry_->get_factory) return nullptr;
  watch_call("get_factory()");
  return entry_->get_factory(id);
}

void LoadedEntry::release() {
  if (!library_) return;
  EntryCache& cache = entry_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(library_);
  if (it != cache.entries.end() && --it->second.users == 0) {
    if (it->second.entry->deinit) {
      watch_call("deinit()");
      it->second.entry->deinit();
    }
    cache.entries.erase(it);
  }
  ::dlclose(library_);
  library_ = nullptr;
  entry_ = nullptr;
}

bool is_loadable_bundle(const std::filesystem::path& bundle) {
  struct stat info {};
  return ::stat(bundle.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<LoadedEntry> load_entry(const std::filesystem::path& bundle) {
  // Checked here as well as by the scan: a render loads its bundles long
  // after the scan listed them, and one may have been replaced meanwhile.
  if (!is_loadable_bundle(bundle)) return fail("Invalid plugin descriptor path: " + bundle.string());
  EntryCache& cache = entry_cache();
  // One lock over opening and initialising: dlerror is per thread, but an
  // entry's init must run once however many scans reach it together.
  std::lock_guard lock(cache.mutex);
  void* library = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail("Failed to load plugin descriptor library: " + loader_error());
  ::dlerror();
  void* symbol = ::dlsym(library, "clap_entry");
  if (!symbol) {
    const char* missing = ::dlerror();
    std::string message = missing ? "Failed to load plugin descriptor library: " + std::string(missing)
                                  : std::string("Plugin entry pointer is null");
    ::dlclose(library);
    return fail(std::move(message));
  }
  auto found = cache.entries.find(library);
  if (found != cache.entries.end()) {
    ++found->second.users;  // this use holds its own reference on the library too
    return LoadedEntry(library, found->second.entry);
  }
  const auto* entry = static_cast<const clap_plugin_entry_t*>(symbol);
  if (!clap_version_is_compatible(entry->clap_version) || !entry->init) {
    std::string message = "Incompatible CLAP version: plugin is v" + version_text(entry->clap_version) +
                          ", host is v" + version_text(kHostClapVersion);
    ::dlclose(library);
    return fail(std::move(message));
  }
  watch_call("init()");
  if (!entry->init(bundle.c_str())) {
    ::dlclose(library);
    return fail("Plugin entry initialization failed");
  }
  cache.entries.emplace(library, CachedEntry{entry, 1});
  return LoadedEntry(library, entry);
}

}  // namespace sorvani::clap_host
