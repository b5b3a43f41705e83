#pragma once
// The built studio with test CLAP bundles in its one plug-in folder
// (~/.clap), and the signs its plug-ins leave: a file per process whose
// plug-in or entry hangs or crashes, and a file per process whose plug-in
// reports what it was given.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "studio_child.h"
#include "support/temp_folder.h"

namespace sorvani::app::testing {

class PluginStudio : public StudioChild {
 public:
  // `bundles` are the built bundles' file names ("sorvani-full.clap",
  // "sorvani-hostile.clap", ...); a run of the plug-in host may take
  // `time_limit` seconds.
  PluginStudio(const sorvani::testing::TempFolder& folder, const std::vector<std::string>& bundles,
               const std::string& time_limit = "3600");

  // The plug-in folder, where the bundles' copies lie.
  const std::filesystem::path& plugins() const { return plugins_; }
  // The processes whose plug-in or entry hangs now (or crashed), by their
  // files.
  std::vector<pid_t> hanging() const;
  // What the plug-in host program of `pid` reported, "" when nothing.
  std::string report_of(pid_t pid) const;
  std::vector<pid_t> reporting() const;

 private:
  std::filesystem::path plugins_;
  std::filesystem::path hung_;
  std::filesystem::path reports_;
};

// The built bundle of that file name.
std::filesystem::path built_bundle(const std::string& name);

// A render request's body: `construct` of one stage bound to `plugin`.
std::string render_body(const std::string& construct, const std::string& plugin, const std::string& gain = "-3");

}  // namespace sorvani::app::testing
