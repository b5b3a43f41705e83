#pragma once
// The runtime record: the runtime graph saved as <root>/.sorvani/runtime.json,
// and beside it its journal, runtime.journal: one line for each save since
// the record was last written whole, holding what the graph gained then.
// A save appends what it adds, however long the history has grown; the
// journal is folded into runtime.json now and then, at start-up and when
// the studio ends, so runtime.json keeps the form every reader of it knows.
// Only the runtime store reads and writes them.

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
std::filesystem::path runtime_journal_file(const std::filesystem::path& root);

// The record as a start restores it: runtime.json with its journal folded
// in.
struct LoadedRecord {
  std::optional<RuntimeSnapshot> snapshot;  // none: neither file held one
  bool journal = false;                     // a journal lay beside it
  // Why the journal was not folded to its end (it is not this record's, or
  // not a file); its lines up to there are in `snapshot`.
  std::optional<std::string> journal_problem;
};

// Reads the record and folds its journal in, changing neither file, except
// that a runtime.json that cannot be read or parsed is moved aside
// ("runtime.json.unreadable-<time>") and the warning "cannot read <path>:
// <error>" or "cannot parse <path>: <error>" is logged with where it went.
// A journal line that does not read (the last line of a save cut short by
// a crash) is left out with a log line. Never fails outward.
LoadedRecord load_runtime_record(const std::filesystem::path& root);

// The saved record (with its journal), or none: silently when there is no
// file. As load_runtime_record.
std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root);

// What folding a journal's text into a record came to.
struct JournalFold {
  std::size_t lines = 0;    // lines folded in
  std::size_t dropped = 0;  // lines that did not read, left out
  // A line that would leave a gap in a node (it follows something the
  // record does not hold): it and every later line are left out.
  std::optional<std::string> mismatch;
};

// Adds the journal's lines to `record` in order. A line whose growth the
// record holds already (a journal folded once and then kept, as a crash
// between the whole write and the journal's removal leaves it) adds only
// what the record lacks, so folding is safe to repeat.
JournalFold fold_runtime_journal(RuntimeSnapshot& record, std::string_view text);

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

// What one node gained in a save: the chunks and values past the counts
// the record held before it.
struct NodeGrowth {
  std::string tau;
  std::uint64_t chunks_from = 0;
  std::vector<std::string> chunks;
  std::uint64_t values_from = 0;
  std::vector<Value> values;
};

// One journal line: what the graph gained in one save.
struct JournalLine {
  std::uint64_t record = 0;  // the graph's counter after it
  std::vector<std::pair<std::string, std::string>> edges;  // induced in it
  std::vector<NodeGrowth> nodes;
};

// What the graph gained since the record and its journal last took it, as
// one journal line. `take` runs under the graph's lock and copies only the
// chunks, values and edges added since (a node's chunks and values only
// grow); `line` runs outside it. Once the line is on disk, `written`
// makes it the new starting point; a line that did not reach the disk is
// taken again, with whatever followed, by the next `take`.
class RecordJournal {
 public:
  // Starts from the graph as the record holds it (after a whole write).
  void start_from(const RuntimeGraph& graph);
  // False when the graph lost something a line cannot say (it was put in
  // place of another): the record must then be written whole.
  bool take(const RuntimeGraph& graph);
  // The line for what was taken, with its line feed; empty when nothing
  // grew.
  std::string line() const;
  void written();

 private:
  struct Mark {
    std::size_t chunks = 0;
    std::size_t values = 0;
    std::uint64_t last_record = 0;  // of the last value, to tell a node put in another's place
  };
  static Mark mark_of(const Node& node);

  std::map<std::string, Mark> marks_;  // what the record and its journal hold
  std::set<std::pair<std::string, std::string>> edges_;
  std::uint64_t record_ = 0;
  JournalLine taken_;
};

}  // namespace sorvani::graph
