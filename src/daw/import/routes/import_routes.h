#pragma once
// The stem import route: POST /api/app/projects/import makes a new project
// from a folder of stems and opens it. The stems stay where they are; the
// session refers to them by their paths.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/state/app_state.h"
#include "base/http/message.h"
#include "base/http/router.h"
#include "base/json/value.h"
#include "records/import_bodies.h"

namespace sorvani::import {

struct ImportReport;

inline constexpr std::string_view kImportRoute = "/api/app/projects/import";

// Registers the import route behind the router's token check.
void add_import_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The route's handler, once the body has been read: token, name taken (409),
// then the import job (server::run_job_and_wait): the stems, the project
// folder and last_project on the blocking pool (422 with the job's
// message), the open-project swap and its "project" event; then the reply.
// The job runs to its end even when the request is dropped.
boost::asio::awaitable<http::Response> handle_projects_import(std::shared_ptr<server::AppState> state,
                                                              const http::Headers& headers,
                                                              ImportRequest request);

// "a project named <slug> already exists".
std::string project_taken_message(std::string_view slug);

// The folder as typed or pasted: white space and then double quotes taken
// off both ends, so a path copied together with its quotes works.
std::filesystem::path stem_folder_from_text(std::string_view typed);

// {"imported", "positioned_by_bext", "sample_rate", "skipped": [[file,
// reason], ...]}.
json::Value import_report_value(const ImportReport& report);

}  // namespace sorvani::import
