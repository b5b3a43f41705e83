/*
 * Lists and reads the program texts kept below two fixed folders of the workspace. A listing walks
 * the folders on disk, turns the path components it finds into records and writes them as JSON. A
 * read takes its path from the query, tests the token, resolves the path against the root and
 * loads the text on the blocking pool. Both handlers share the kernel state, and neither keeps
 * anything between requests, so a reply shows the disk as it was when asked.
 */
#include "lang/routes/program_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/http/extract.h"
#include "base/json/body.h"
#include "base/json/record.h"
#include "base/text/text.h"
#include "daw/files/file_save.h"
#include "lang/lexer/forms.h"
#include "server/kernel/bearer.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/program_paths.h"

namespace sorvani::lang {

// The query of GET /api/file.
struct ProgramFileQuery {
  std::string path;
};

}  // namespace sorvani::lang

template <>
struct sorvani::json::Record<sorvani::lang::ProgramFile> {
  using T = sorvani::lang::ProgramFile;
  static constexpr std::string_view name = "ProgramFile";
  static constexpr auto fields = Fields{field("name", &T::name), field("path", &T::path),
                                        field("language", &T::language)};
};

template <>
struct sorvani::json::Record<sorvani::lang::ProgramFileQuery> {
  static constexpr std::string_view name = "FileQuery";
  static constexpr auto fields =
      Fields{field("path", &sorvani::lang::ProgramFileQuery::path)};
};

namespace sorvani::lang {

using lexer::kLargestProgramBytes;

namespace {

using boost::asio::awaitable;
using kernel::KernelState;

// The order here is the order of the listing, since the files of one folder are sorted and
// appended before the next folder is walked.
constexpr std::string_view kProgramFolders[] = {"dornet", "keltra"};

using Components = std::vector<std::string>;

// Files below `folder`, as components below it. Links are left alone
// (lstat): a link could lead out of the workspace or round in a circle.
void collect_files(const std::filesystem::path& folder, Components& prefix,
                   std::vector<Components>& found) {
  auto entries = fs::list_folder(folder);
  if (!entries) return;
  for (const fs::FolderEntry& entry : entries.value()) {
    if (entry.name.starts_with('.')) continue;
    struct stat info {};
    // An entry that is gone by now is passed over. This comes before the push, so `prefix` stays
    // balanced.
    if (::lstat(entry.path.c_str(), &info) != 0) continue;
    // One `prefix` serves the whole walk: it holds the path down to the current entry, `found`
    // takes copies of it, and the pop below gives the next sibling its parent's path again.
    prefix.push_back(entry.name);
    if (S_ISREG(info.st_mode)) {
      found.push_back(prefix);
    } else if (S_ISDIR(info.st_mode)) {
      collect_files(entry.path, prefix, found);
    }
    prefix.pop_back();
  }
}

// The part after the last dot decides, with case counting: "a.klx" is keltra, while "a.klx.bak"
// and "a.KLX" are "other".
std::string language_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "other";
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "klx") return "keltra";
  if (extension == "drn") return "dornet";
  return "other";
}

ProgramFile program_file(const Components& components) {
  ProgramFile file;
  const std::string& last = components.back();
  // A name that is not UTF-8 leaves `name` empty, while the path below still gets a lossy form of
  // it, so both can be written as JSON.
  if (text::is_valid_utf8(last)) file.name = last;
  for (const std::string& component : components) {
    if (!file.path.empty()) file.path += '/';
    file.path += text::lossy_utf8(component);
  }
  file.language = language_of(last);
  return file;
}

awaitable<http::Response> list_files(std::shared_ptr<KernelState> state) {
  co_return http::json_reply(write_program_files(list_program_files(state->root)));
}

// The query is read before the token is tested, so a request without a
// path is refused the same way whoever sends it.
awaitable<http::Response> read_program_file(http::Request& request,
                                            std::shared_ptr<KernelState> state) {
  auto query = http::extract_query<ProgramFileQuery>(request, json::read_query<ProgramFileQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  // Tested here because the route is mounted with open_access; it must stay ahead of the path's
  // resolving, so a caller without the token learns nothing about files.
  if (!kernel::check_kernel_bearer(request.headers, state->token)) {
    co_return kernel::unauthorized_response();
  }
  const std::string& asked = query.value().path;
  const auto file = kernel::resolve_program_path(state->root, asked);
  if (!file) co_return http::json_error(400, kernel::kOutsideWorkspace);
  // Read on the blocking pool, and no more than a program may hold: a
  // file under the program folders is whatever someone put there.
  auto read = [file = *file, asked]() -> Result<std::string> {
    auto source = fs::read_regular_text_file(file, kLargestProgramBytes);
    if (!source) return std::move(source).error();
    // The reply carries the path as the client asked for it, not the resolved one.
    return files::write_file_reply(asked, *source);
  };
  Result<std::string> reply = co_await async::spawn_blocking(std::move(read));
  // Whatever kept the text from being read, a missing file or one above the ceiling, is answered
  // as 404 with its reason.
  if (!reply) co_return http::json_error(404, reply.error().one_line());
  co_return http::json_reply(std::move(reply).value());
}

}  // namespace

std::vector<ProgramFile> list_program_files(const std::filesystem::path& root) {
  std::vector<ProgramFile> files;
  for (std::string_view folder : kProgramFolders) {
    // Starting from the folder's own name makes the paths relative to the root.
    Components prefix{std::string(folder)};
    std::vector<Components> found;
    collect_files(root / folder, prefix, found);
    // Component by component, bytewise: "a/x" before "b.klx" beside it.
    std::sort(found.begin(), found.end());
    for (const Components& components : found) files.push_back(program_file(components));
  }
  return files;
}

std::string write_program_files(const std::vector<ProgramFile>& files) {
  return json::write_json_compact(files);
}

void mount_program_file_endpoints(http::Router& router, std::shared_ptr<KernelState> state) {
  router.get("/api/files", [state](http::Request&) { return list_files(state); });
  router.get("/api/file", http::open_access([state](http::Request& request) {
               return read_program_file(request, state);
             }));
}

}  // namespace sorvani::lang
