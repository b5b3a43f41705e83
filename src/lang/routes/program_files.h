#pragma once
// The kernel's program files: GET /api/files lists the programs kept under
// the workspace's "dornet" and "keltra" folders, GET /api/file?path=
// reads one of them. Both name files by the paths the file-writing route
// accepts, so a client lists, reads and writes with the same strings.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/http/router.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::lang {

struct ProgramFile {
  std::string name;      // the last component; "" when it is not UTF-8
  std::string path;      // relative to the root, "/"-joined, e.g. keltra/drums/a.klx
  std::string language;  // "keltra" (.klx), "dornet" (.drn) or "other"
};

// Every file below <root>/dornet, then below <root>/keltra, each folder's
// files in component-wise byte order. Names beginning with "." are
// skipped and links neither listed nor followed; a missing or unreadable
// folder gives nothing.
std::vector<ProgramFile> list_program_files(const std::filesystem::path& root);

std::string write_program_files(const std::vector<ProgramFile>& files);

// Adds GET /api/files and GET /api/file to the kernel router (add_lang_routes
// calls it).
void mount_program_file_endpoints(http::Router& router, std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::lang
