#pragma once
// Finding CLAP plug-ins: every bundle (a regular file named *.clap) directly
// in the folders given, loaded, asked for its plug-in factory, and one
// record per descriptor it offers. Nothing is kept between scans, so a
// plug-in installed while the studio runs shows in the next one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::clap_host {

struct ClapPlugin {
  std::string id;
  std::string name;
  std::filesystem::path path;  // the bundle that offers it
};

// A bundle's file as a scan met it, by its size and modification time: a
// bundle whose stamp differs is another file.
struct BundleStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const BundleStamp&) const = default;
};
// The stamp of the file at `bundle` (followed if a link); none when it
// cannot be read.
std::optional<BundleStamp> stamp_of(const std::filesystem::path& bundle);

struct StampedBundle {
  std::filesystem::path path;
  BundleStamp stamp;
};

// A bundle that hung or crashed a scan, passed over by the scans after it
// while its file stays as it was: "timed out after 300 s in init()".
struct FailedBundle {
  std::filesystem::path path;
  std::string what;
};

// What a scan found: the plug-ins, and the bundles it passed over.
struct ClapScan {
  std::vector<ClapPlugin> plugins;
  std::vector<FailedBundle> failed;
};

// The record of one descriptor: none when the id or the name is null or
// not UTF-8. An empty id or name is kept.
std::optional<ClapPlugin> clap_plugin_from_descriptor(const std::filesystem::path& bundle,
                                                      const char* id, const char* name);

// A name whose extension (after its last dot, a leading dot not counting)
// is exactly "clap".
bool is_bundle_name(std::string_view file_name);

// The bundles of the folders, directly in them (no subfolder), in folder
// order and then the order each folder lists them: regular files (or links
// to one) with a bundle's name. A folder that cannot be listed gives none,
// one whose listing fails part way what was listed.
std::vector<std::filesystem::path> list_bundles(const std::vector<std::filesystem::path>& folders);

// The records of one bundle's descriptors in the factory's index order
// (none without a factory), or why its entry does not load (the loader's
// texts, entry.h).
Result<std::vector<ClapPlugin>> bundle_plugins(const std::filesystem::path& bundle);

// The scan's one warning: "clap_host: cannot load <path>: <error>".
void log_unloadable_bundle(const std::filesystem::path& bundle, const std::string& error);

// Folder order, then the order the folder lists its entries, then the
// factory's index order; duplicates kept. Never fails: a folder that cannot
// be listed, an entry that is not a regular file, a bundle without a
// factory and an unusable descriptor are skipped quietly; a bundle that
// does not load is logged ("clap_host: cannot load <path>: <error>") and
// skipped. Blocks (disk, library loading, plug-in code): never call it on
// a runtime worker.
std::vector<ClapPlugin> scan_clap_plugins(const std::vector<std::filesystem::path>& folders);

// The records as a compact JSON array of {"id","name","path"}, then one
// {"id":"","name":"","path","error"} for each bundle passed over, its
// error saying what happened; fails with "path contains invalid UTF-8
// characters" when a path cannot be written.
Result<std::string> write_clap_plugins(const std::vector<ClapPlugin>& plugins,
                                       const std::vector<FailedBundle>& failed = {});

}  // namespace sorvani::clap_host
