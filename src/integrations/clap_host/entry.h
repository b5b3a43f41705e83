#pragma once
// Loading a bundle's entry: the library opened, its "clap_entry" found, its
// version checked and the entry initialised with the bundle's path. Entries
// are kept in one process-wide cache, counted: a library that two scans or
// a scan and a render use at once is opened and initialised once, and
// deinitialised and closed when its last user lets go, as the standard
// asks of hosts.

#include <filesystem>

#include "base/error/error.h"
#include "integrations/clap_host/abi.h"

namespace sorvani::clap_host {

// A use of a loaded entry; releasing it (by destruction) may unload it.
class LoadedEntry {
 public:
  LoadedEntry() = default;
  LoadedEntry(LoadedEntry&& other) noexcept;
  LoadedEntry& operator=(LoadedEntry&& other) noexcept;
  LoadedEntry(const LoadedEntry&) = delete;
  LoadedEntry& operator=(const LoadedEntry&) = delete;
  ~LoadedEntry();

  const clap_plugin_entry_t& entry() const { return *entry_; }
  // The factory of that id, or null (also when the entry cannot answer).
  const void* factory(const char* id) const;

 private:
  friend Result<LoadedEntry> load_entry(const std::filesystem::path& bundle);
  LoadedEntry(void* library, const clap_plugin_entry_t* entry) : library_(library), entry_(entry) {}
  void release();

  void* library_ = nullptr;  // the dlopen handle, the cache's key
  const clap_plugin_entry_t* entry_ = nullptr;
};

// True for a regular file or a link to one: the only kind of bundle the
// dynamic loader is given. Opening a FIFO would wait for a writer for ever,
// and a folder or a device is no library.
bool is_loadable_bundle(const std::filesystem::path& bundle);

// The loader's texts:
//   "Invalid plugin descriptor path: <path>" (not a regular file)
//   "Failed to load plugin descriptor library: <loader error>"
//   "Plugin entry pointer is null"
//   "Incompatible CLAP version: plugin is v<a.b.c>, host is v<a.b.c>"
//   "Plugin entry initialization failed"
Result<LoadedEntry> load_entry(const std::filesystem::path& bundle);

}  // namespace sorvani::clap_host
