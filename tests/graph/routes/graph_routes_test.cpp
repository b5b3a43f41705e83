// The runtime-graph routes over real sockets on 127.0.0.1. The case files
// give a graph and a request, and hold the reply.
//
// A graph is given either as lines ("node <name> <number of values>",
// "edge <from> <to>") or whole, as the text of a runtime record.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "graph/runtime_graph.h"
#include "records/runtime_graph.h"
#include "server/kernel/kernel_state.h"
#include "support/http_client.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"
#include "graph/runtime_store.h"

namespace sorvani::graph {
namespace {

using testing::HttpReply;

testing::TestStudioOptions with_kernel_routes() {
  testing::TestStudioOptions options;
  options.kernel_routes = true;
  return options;
}

RuntimeGraph graph_from_lines(const std::vector<std::string>& lines) {
  RuntimeGraph graph;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string what, a, b;
    // Words that are not there leave their strings empty; a blank line thus has an empty first
    // word and is passed over below.
    words >> what >> a >> b;
    if (what == "node") {
      node_entry(graph, a);
      // std::stoi throws when the count is absent or no number, so a node line needs both words.
      // "node a 2" gives a the values 0 and 1 on channel "a.level".
      for (int i = 0, n = std::stoi(b); i < n; ++i) {
        emit_value(graph, a, *new_number_value(a + ".level", i, 0.5, "dB", "test"), a);
      }
    } else if (what == "edge") {
      graph.edges.emplace(a, b);
    } else if (!what.empty()) {
      // The failure is recorded without stopping, so the lines after it are still read.
      ADD_FAILURE() << "unknown graph line: " << line;
    }
  }
  // Building the graph queues deltas; they are dropped here so that the graph starts with none
  // waiting.
  take_pending_deltas(graph);
  return graph;
}

RuntimeGraph graph_of(const testing::TextCase& c) {
  // A whole record wins over graph lines; a case with neither runs on an empty graph.
  if (const std::string* record = c.find("record")) {
    auto snapshot = read_json_text<RuntimeSnapshot>(*record);
    // An ASSERT cannot be used in a function that returns a value, so a record that does not parse
    // is reported here and an empty graph stands in for it.
    EXPECT_TRUE(snapshot.ok()) << snapshot.error().text();
    return snapshot.ok() ? restore_runtime_graph(std::move(snapshot).value()) : RuntimeGraph{};
  }
  if (c.find("graph")) return graph_from_lines(c.lines("graph"));
  return {};
}

// "METHOD /path" on the first line, then the body, if any; the pairing
// token is sent unless the line ends in "without token".
HttpReply send(std::uint16_t port, const std::string& section) {
  const std::size_t line_end = section.find('\n');
  std::string first = section.substr(0, line_end);
  std::string headers = "Content-Type: application/json\r\n";
  if (first.ends_with(" without token")) {
    // The marker goes, leading space included, or it would be sent as part of the path.
    first.resize(first.size() - std::string_view(" without token").size());
  } else {
    headers += testing::bearer();
  }
  const std::size_t space = first.find(' ');
  // Stays unset when nothing follows the first line, which keeps "no body" apart from an empty
  // one.
  std::optional<std::string_view> body;
  std::string rest = line_end == std::string::npos ? "" : section.substr(line_end + 1);
  if (!rest.empty()) {
    // Drops the one newline that ends the section. This must come before the view is taken, and
    // the string must outlive the request built from it.
    if (rest.ends_with('\n')) rest.pop_back();
    body = rest;
  }
  return testing::http_exchange(
      port, testing::http_request(first.substr(0, space), first.substr(space + 1), headers, body));
}

testing::Outputs run_case(const testing::TextCase& c) {
  testing::TestStudio studio(with_kernel_routes());
  RuntimeGraph graph = graph_of(c);
  // The graph replaces the studio's own before the request is sent, so the reply is computed from
  // it.
  studio.runtime_graph().change_blocking([&graph](RuntimeGraph& g) { g = std::move(graph); });
  const HttpReply reply = send(studio.port(), c.text("request"));
  // The added newlines let the outputs end as lines of text do.
  return {{"status", std::to_string(reply.status) + "\n"}, {"body", reply.body + "\n"}};
}

SORVANI_TEXT_CASES(AccountabilityRoute, "tests/graph/routes/cases/accountability", run_case);
SORVANI_TEXT_CASES(GraphRoute, "tests/graph/routes/cases/graph", run_case);

TEST(GraphRoutes, ReadingTheGraphChangesNothingOnDisk) {
  testing::TestStudio studio(with_kernel_routes());
  studio.runtime_graph().change_blocking([](RuntimeGraph& g) {
    g = graph_from_lines({"node a 1", "node b 2", "edge a b"});
  });
  // The record must be on disk before its time is read: last_write_time throws for a file that
  // does not exist.
  ASSERT_TRUE(studio.runtime_graph().flush().ok());
  const auto record = studio.home() / ".sorvani" / "runtime.json";
  const auto before = std::filesystem::last_write_time(record);
  // Subscribed only after the graph is in place and saved, so that nothing sent during the set-up
  // counts against the requests.
  kernel::EventReceiver events = kernel::subscribe_events(studio.kernel());
  EXPECT_EQ(send(studio.port(), "POST /api/accountability\n{\"outcome\":\"b\"}").status, 200);
  EXPECT_EQ(send(studio.port(), "GET /api/graph").status, 200);
  // A second flush brings out any save the requests might have caused; without it the time could
  // be compared too early.
  ASSERT_TRUE(studio.runtime_graph().flush().ok());
  EXPECT_EQ(std::filesystem::last_write_time(record), before);
  EXPECT_EQ(events.try_recv().status, async::RecvStatus::empty);
}

}  // namespace
}  // namespace sorvani::graph
