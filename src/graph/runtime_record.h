#pragma once
// The runtime record: the runtime graph saved as <root>/.sorvani/runtime.json.
// Only the runtime store reads and writes it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "graph/runtime_graph.h"
#include "records/runtime_graph.h"

namespace sorvani::graph {

std::filesystem::path runtime_record_file(const std::filesystem::path& root);

// The saved record, or none: silently when there is no file. A record that
// cannot be read or parsed is moved aside ("runtime.json.unreadable-<time>")
// and the warning "cannot read <path>: <error>" or "cannot parse <path>:
// <error>" is logged with where it went. Never fails outward.
std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root);

// Writes the record pretty-printed to `file` through a temporary file and a
// rename, creating its folder (mode 0700) first. The error says what failed.
Status save_runtime_snapshot_file(const std::filesystem::path& file,
                                  const RuntimeSnapshot& snapshot);
// The same for a record text made already.
Status save_runtime_record_text(const std::filesystem::path& file, const std::string& text);

// The record's text kept between saves, so that a save costs what changed
// rather than the whole graph again: nodes only grow, so a node whose chunk
// and value counts are unchanged has unchanged text. `take_changes` runs
// under the graph's lock and copies only the nodes that changed; `text`
// runs outside it and gives exactly what write_json_pretty gives for the
// graph's snapshot.
class RecordText {
 public:
  void take_changes(const RuntimeGraph& graph);
  // Valid until the next call; its buffer is kept, so a large record is not
  // laid out in fresh memory at every save.
  const std::string& text();

 private:
  // What tells a node that grew (or a graph put in place of another)
  // from the node whose text is kept.
  struct NodeMark {
    std::size_t chunks = 0;
    std::size_t values = 0;
    std::uint64_t last_record = 0;
    std::string last_chunk;
    bool operator==(const NodeMark&) const = default;
  };
  struct CachedNode {
    NodeMark mark;
    std::string text;  // the node's object at its depth in the file
  };
  static NodeMark mark_of(const Node& node);
  std::map<std::string, CachedNode> nodes_;
  std::vector<std::pair<std::string, Node>> changed_;  // copied, not yet written
  std::uint64_t record_ = 0;
  // Edges and the executed list only ever come from a loaded record.
  std::optional<std::set<std::pair<std::string, std::string>>> edges_;
  std::string edges_text_;
  std::optional<std::vector<std::string>> executed_;
  std::string executed_text_;
  std::string out_;
};

}  // namespace sorvani::graph
