// The tag routes' replies as case files, over a running studio on
// 127.0.0.1 with the sample project open (tracks kick and bass on the
// music bus). A case may give the project's graph.json ("graph", as
// bytes), its deposit log ("deposits") and "open: no" for a studio with no
// project open; it sends "request" ("METHOD /path", then the body; the
// token goes along unless the line ends in "without token", and the JSON
// content type unless it ends in "as text"). Outputs: the status, the
// body, and the deposit lines the request added ("appended"), each "at"
// shown as <at>.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "studio/tags/graph_store.h"
#include "studio/tags/tags_state.h"
#include "support/files.h"
#include "support/patterns.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::HttpReply;

std::string without_times(const std::string& text) {
  return sorvani::testing::replace_matches(text, R"("at":[0-9]+)", "\"at\":<at>");
}

HttpReply tags_case_send(std::uint16_t port, const std::string& section) {
  const std::size_t line_end = section.find('\n');
  std::string first = section.substr(0, line_end);
  std::string headers;
  bool token = true, json = true;
  for (const std::string_view ending : {" without token", " as text"}) {
    if (first.ends_with(ending)) {
      first.resize(first.size() - ending.size());
      (ending == " as text" ? json : token) = false;
    }
  }
  if (json) headers += "Content-Type: application/json\r\n";
  if (token) headers += sorvani::testing::bearer();
  std::optional<std::string_view> body;
  std::string rest = line_end == std::string::npos ? "" : section.substr(line_end + 1);
  if (rest.ends_with('\n')) rest.pop_back();
  if (!rest.empty()) body = rest;
  const std::size_t space = first.find(' ');
  return sorvani::testing::call(port, first.substr(0, space), first.substr(space + 1), headers, body);
}

sorvani::testing::Outputs tags_route_case(const sorvani::testing::TextCase& c) {
  sorvani::testing::TestStudio studio;
  const bool open = !(c.find("open") && c.lines("open").at(0) == "no");
  const std::filesystem::path project = studio.projects() / "demo";
  // Builds asked for by a deposit look nowhere for ruvo.
  studio.state().subsystems.get<TagsState>().build = BuildOptions{};
  if (open) studio.open_directly("demo", *sorvani::testing::sample_session());
  std::filesystem::create_directories(tags_folder(project));
  if (const std::string* graph = c.find("graph")) {
    std::string bytes = *graph;
    if (bytes.ends_with('\n')) bytes.pop_back();
    sorvani::testing::write_text(graph_file(project), bytes);
  }
  const std::filesystem::path log = tags_folder(project) / "deposits.jsonl";
  const std::string before = c.find("deposits") ? c.text("deposits") : "";
  if (c.find("deposits")) sorvani::testing::write_text(log, before);
  const HttpReply reply = tags_case_send(studio.port(), c.text("request"));
  const std::string after = std::filesystem::exists(log) ? sorvani::testing::read_text(log) : "";
  sorvani::testing::Outputs outputs = {{"status", std::to_string(reply.status) + "\n"},
                                       {"body", without_times(reply.body) + "\n"}};
  if (after.size() > before.size()) outputs.push_back({"appended", without_times(after.substr(before.size()))});
  return outputs;
}

SORVANI_TEXT_CASES(TagsReadRoute, "tests/studio/tags/routes/cases/read", tags_route_case);
SORVANI_TEXT_CASES(TagsResolveRoute, "tests/studio/tags/routes/cases/resolve", tags_route_case);
SORVANI_TEXT_CASES(TagsDepositRoute, "tests/studio/tags/routes/cases/deposit", tags_route_case);
SORVANI_TEXT_CASES(TagsBuildRoute, "tests/studio/tags/routes/cases/rebuild", tags_route_case);

}  // namespace
}  // namespace sorvani::tags
