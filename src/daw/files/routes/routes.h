#pragma once
// The routes of the open project's files and audio:
//
//   GET  /api/app/tree     the project folder as a tree
//   GET  /api/app/browse   one folder anywhere on the disk, for the import
//   GET  /api/app/file     a project text file
//   PUT  /api/app/file     replace a project text file (session.json checked)
//
//   GET  /media/reference, /media/stem/:id, /media/bounce/:rev/:file,
//        /media/plan/:slug/:file, /media/example/:slug
//
// Media addresses take the pairing token as the query value "t" too, since
// the browser's audio element cannot send headers. Files reached from a
// request stay inside the project folder; a stem or the reference is found
// only through the open session.

#include <memory>

#include "server/state/app_state.h"
#include "base/http/router.h"

namespace sorvani::files {

void add_files_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The two halves add_files_routes adds: the file routes and the media routes.
void mount_file_endpoints(http::Router& router, std::shared_ptr<server::AppState> state);
void mount_media_endpoints(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::files
