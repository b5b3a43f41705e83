/*
 * Finds bundles, asks each for its plug-ins and writes the outcome as JSON. Folders are listed
 * first, by name and file type; then each bundle is loaded, its factory is walked by index, and
 * the id and name of each usable descriptor are copied into a record that no longer needs the
 * library. The bundle, and then each factory call, is announced to the call watch before it is
 * made, so a hang or crash can be put down to it. Problems with one folder or bundle do not stop a
 * scan, while a single unwritable path fails the whole listing.
 */
#include "integrations/clap_host/plugins.h"

#include <sys/stat.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "base/json/writer.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "integrations/clap_host/abi.h"
#include "integrations/clap_host/call_watch.h"
#include "integrations/clap_host/entry.h"

namespace sorvani::clap_host {
namespace {

auto clap_log() { return log::get("sorvani_daemon::integrations::clap_host"); }

// Gives a copy, because the descriptor's memory belongs to the plug-in library, which is released
// before the records are used.
std::optional<std::string> utf8_text(const char* bytes) {
  if (!bytes) return std::nullopt;
  std::string text(bytes, std::strlen(bytes));
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The entries of one folder in listing order; an error part way keeps what
// was listed.
std::vector<std::filesystem::path> bundles_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> bundles;
  std::error_code error;
  // The error_code forms here and in the loop's increment report trouble without throwing; a
  // failed increment also turns the iterator into the end one, which stops the loop.
  std::filesystem::directory_iterator it(folder, error);
  if (error) return bundles;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (is_bundle_name(path.filename().native())) bundles.push_back(path);
    if (error) break;
  }
  return bundles;
}

}  // namespace

std::optional<ClapPlugin> clap_plugin_from_descriptor(const std::filesystem::path& bundle,
                                                      const char* id, const char* name) {
  std::optional<std::string> id_text = utf8_text(id);
  if (!id_text) return std::nullopt;
  std::optional<std::string> name_text = utf8_text(name);
  if (!name_text) return std::nullopt;
  return ClapPlugin{std::move(*id_text), std::move(*name_text), bundle};
}

bool is_bundle_name(std::string_view file_name) {
  // "a.b.clap" passes; ".clap", "clap" and "x.CLAP" do not.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "clap";
}

std::vector<std::filesystem::path> list_bundles(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> bundles;
  // bundles_in judged the name alone, so a folder called "x.clap" gets this far and is dropped
  // here. A folder given twice gives its bundles twice.
  for (const std::filesystem::path& folder : folders) {
    for (std::filesystem::path& bundle : bundles_in(folder)) {
      // Passed over without a word: only a regular file is a bundle.
      if (is_loadable_bundle(bundle)) bundles.push_back(std::move(bundle));
    }
  }
  return bundles;
}

// The entry is released before the records are given.
Result<std::vector<ClapPlugin>> bundle_plugins(const std::filesystem::path& bundle) {
  // Comes before the load, since loading a library already runs code of its own.
  watch_bundle(bundle);
  std::vector<ClapPlugin> plugins;
  Result<LoadedEntry> entry = load_entry(bundle);
  if (!entry) return std::move(entry).error();
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry.value().factory(kPluginFactoryId));
  // Success with no records, not an error: the bundle loaded but offers no plug-ins, so the scan
  // logs nothing for it.
  if (!factory) return plugins;
  watch_call("get_plugin_count()");
  // The count is asked once, and a factory without the function counts as offering none.
  const std::uint32_t count = factory->get_plugin_count ? factory->get_plugin_count(factory) : 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (!factory->get_plugin_descriptor) break;
    watch_call("get_plugin_descriptor()");
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, index);
    // A missing or unusable descriptor costs only its own record; the later indexes are still
    // asked.
    if (!descriptor) continue;
    if (auto plugin = clap_plugin_from_descriptor(bundle, descriptor->id, descriptor->name))
      plugins.push_back(std::move(*plugin));
  }
  return plugins;
}

void log_unloadable_bundle(const std::filesystem::path& bundle, const std::string& error) {
  clap_log()->warn("clap_host: cannot load {}: {}", bundle.string(), error);
}

std::vector<ClapPlugin> scan_clap_plugins(const std::vector<std::filesystem::path>& folders) {
  std::vector<ClapPlugin> found;
  // The listing is complete before the first bundle is loaded, so files that appear while plug-in
  // code runs wait for the next scan.
  for (const std::filesystem::path& bundle : list_bundles(folders)) {
    Result<std::vector<ClapPlugin>> offered = bundle_plugins(bundle);
    if (!offered) {
      log_unloadable_bundle(bundle, offered.error().one_line());
      continue;
    }
    for (ClapPlugin& plugin : offered.value()) found.push_back(std::move(plugin));
  }
  return found;
}

// Size and time are compared together by BundleStamp. The seconds are widened to 64 bits before
// they are scaled: 2 s and 5 ns give 2'000'000'005.
std::optional<BundleStamp> stamp_of(const std::filesystem::path& bundle) {
  struct stat info {};
  if (::stat(bundle.c_str(), &info) != 0) return std::nullopt;
  return BundleStamp{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

namespace {

// One element of the listing; `error` only for a bundle passed over.
Status append_listed(std::string& out, const std::string& id, const std::string& name,
                     const std::filesystem::path& bundle, const std::string* error) {
  const std::string& path = bundle.native();
  // File names on this platform may hold bytes that are not UTF-8, which JSON text cannot carry.
  // The check comes before anything is appended, so a failure leaves `out` as it was.
  if (!text::is_valid_utf8(path)) return fail(ErrorKind::internal, "path contains invalid UTF-8 characters");
  // `out` starts as "[", so a size above 1 means an element is already there and needs a comma
  // after it.
  if (out.size() > 1) out += ',';
  out += "{\"id\":";
  json::append_quoted(out, id);
  out += ",\"name\":";
  json::append_quoted(out, name);
  out += ",\"path\":";
  json::append_quoted(out, path);
  if (error) {
    out += ",\"error\":";
    json::append_quoted(out, *error);
  }
  out += '}';
  return ok_status();
}

}  // namespace

// Nothing partial is given: the first path that fails drops the text built so far. Two empty lists
// give "[]".
Result<std::string> write_clap_plugins(const std::vector<ClapPlugin>& plugins,
                                       const std::vector<FailedBundle>& failed) {
  std::string out = "[";
  for (const ClapPlugin& plugin : plugins) {
    if (Status added = append_listed(out, plugin.id, plugin.name, plugin.path, nullptr); !added)
      return std::move(added).error();
  }
  for (const FailedBundle& bundle : failed) {
    // "timed out after 300 s in init()" becomes "timed out after 300 s in init(); passed over
    // until the bundle changes". The empty id and name given below keep the element's shape the
    // same as a plug-in's.
    const std::string error = bundle.what + "; passed over until the bundle changes";
    if (Status added = append_listed(out, "", "", bundle.path, &error); !added) return std::move(added).error();
  }
  out += ']';
  return out;
}

}  // namespace sorvani::clap_host
