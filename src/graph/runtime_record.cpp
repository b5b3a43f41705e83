/*
 * Loads and saves the runtime graph as a whole record plus a journal of later growth. Loading
 * reads the record, then folds the journal's lines over it. Saving rests on two kept states:
 * RecordText holds each node's text and remakes what changed, while RecordJournal holds how far
 * each node has been written and cuts out what lies past that. Both work in steps: take_changes
 * before text; take, then line, then written once the line is stored. Both count on a node's lists
 * growing at the end, and compare record numbers to notice a graph that was replaced.
 */
#include "graph/runtime_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/fs/fs.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "base/log/log.h"

namespace sorvani::json {

template <>
struct Record<graph::NodeGrowth> {
  using G = graph::NodeGrowth;
  static constexpr std::string_view name = "NodeGrowth";
  static constexpr auto fields = Fields{
      field("tau", &G::tau),
      field("chunks_from", &G::chunks_from),
      field("chunks", &G::chunks, skip_empty | defaulted),
      field("values_from", &G::values_from),
      field("values", &G::values, skip_empty | defaulted),
  };
};

template <>
struct Record<graph::JournalLine> {
  using L = graph::JournalLine;
  static constexpr std::string_view name = "JournalLine";
  static constexpr bool object_only = true;
  static constexpr auto fields = Fields{
      field("record", &L::record),
      field("edges", &L::edges, skip_empty | defaulted),
      field("nodes", &L::nodes),
  };
};

}  // namespace sorvani::json

namespace sorvani::graph {
namespace {

// Keeps the unreadable record for the producer and says where it went.
void set_aside(const std::filesystem::path& path, const std::string& problem) {
  auto aside = fs::move_aside(path);
  if (aside) {
    log::get("sorvani")->warn("{}; kept it as {} and started with an empty runtime graph",
                              problem, fs::display(*aside));
  } else {
    log::get("sorvani")->warn("{}; could not move it aside ({}), so it is left unsaved", problem,
                              aside.error().one_line());
  }
}

}  // namespace

std::filesystem::path runtime_record_file(const std::filesystem::path& root) {
  return root / ".sorvani" / "runtime.json";
}

std::filesystem::path runtime_journal_file(const std::filesystem::path& root) {
  return root / ".sorvani" / "runtime.journal";
}

namespace {

std::optional<RuntimeSnapshot> load_record_file(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at this path counts as not a regular file and
  // is set aside as well.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  // Only a regular file is read: a FIFO or a device would hang the start.
  // The open itself never waits either, should one replace the file after
  // this look.
  if (!S_ISREG(info.st_mode)) {
    set_aside(path, "cannot read " + fs::display(path) + ": " + std::string(fs::kNotARegularFile));
    return std::nullopt;
  }
  auto text = fs::read_own_text_file(path);
  if (!text.ok()) {
    set_aside(path, "cannot read " + fs::display(path) + ": " + text.error().one_line());
    return std::nullopt;
  }
  auto snapshot = read_json_text<RuntimeSnapshot>(text.value());
  if (!snapshot.ok()) {
    set_aside(path, "cannot parse " + fs::display(path) + ": " + snapshot.error().text());
    return std::nullopt;
  }
  return std::move(snapshot).value();
}

}  // namespace

LoadedRecord load_runtime_record(const std::filesystem::path& root) {
  LoadedRecord loaded;
  loaded.snapshot = load_record_file(runtime_record_file(root));
  const auto journal = runtime_journal_file(root);
  struct stat info {};
  if (::lstat(journal.c_str(), &info) != 0) {
    // These two errors mean there is no journal at all. Another error leaves that open, so the
    // journal counts as present with a problem, and the caller hears of it.
    if (errno == ENOENT || errno == ENOTDIR) return loaded;
    loaded.journal = true;
    loaded.journal_problem = fs::last_os_error_text();
    return loaded;
  }
  loaded.journal = true;
  if (!S_ISREG(info.st_mode)) {
    loaded.journal_problem = std::string(fs::kNotARegularFile);
    return loaded;
  }
  auto text = fs::read_regular_text_file(journal);
  if (!text.ok()) {
    loaded.journal_problem = text.error().one_line();
    return loaded;
  }
  // With no record the journal folds into an empty one: lines that start from 0 still restore
  // their nodes, and one that starts further on is a mismatch.
  if (!loaded.snapshot) loaded.snapshot.emplace();
  const JournalFold fold = fold_runtime_journal(*loaded.snapshot, text.value());
  if (fold.dropped > 0) {
    log::get("sorvani")->warn("{}: left out {} line(s) that do not read (a save cut short)",
                              fs::display(journal), fold.dropped);
  }
  loaded.journal_problem = fold.mismatch;
  return loaded;
}

std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root) {
  return load_runtime_record(root).snapshot;
}

Status save_runtime_snapshot_file(const std::filesystem::path& file,
                                  const RuntimeSnapshot& snapshot) {
  return save_runtime_record_text(file, write_json_pretty(snapshot));
}

Status save_runtime_record_text(const std::filesystem::path& file, const std::string& text) {
  if (auto made = fs::create_folders(file.parent_path(), 0700); !made.ok()) return made;
  return fs::write_file_atomic(file, text);
}

namespace {

// A pretty text written at the top level, moved `depth` levels in: every
// line after the first gains two blanks per level. Texts inside JSON
// strings never hold a raw line break, so only the layout's breaks move.
std::string at_depth(const std::string& text, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

RecordText::NodeMark RecordText::mark_of(const Node& node) {
  NodeMark mark;
  mark.chunks = node.chunks.size();
  mark.values = node.values.size();
  if (!node.values.empty()) mark.last_record = node.values.back().record;
  if (!node.chunks.empty()) mark.last_chunk = node.chunks.back();
  return mark;
}

void RecordText::take_changes(const RuntimeGraph& graph) {
  for (const auto& [name, node] : graph.nodes) {
    NodeMark mark = mark_of(node);
    auto cached = nodes_.find(name);
    if (cached != nodes_.end() && cached->second.mark == mark) continue;
    // The mark moves at once but the node's text is not made until text() runs, so the queue keeps
    // the copy till then. A node queued twice before that is laid out in order, and its later copy
    // wins.
    nodes_[name].mark = std::move(mark);
    changed_.emplace_back(name, node);
  }
  // Only a graph put in place of another loses nodes.
  if (nodes_.size() != graph.nodes.size()) {
    // The loop above gave every graph node an entry, so a differing size means stale ones. They
    // leave the queue too, or text() would create their entries again.
    std::erase_if(nodes_, [&graph](const auto& entry) { return !graph.nodes.contains(entry.first); });
    std::erase_if(changed_, [&graph](const auto& entry) { return !graph.nodes.contains(entry.first); });
  }
  record_ = graph.record;
  // edges_ starts as none, which differs even from an empty set, so the first call makes the text
  // in either case; executed_ works the same way.
  if (edges_ != graph.edges) {
    edges_ = graph.edges;
    std::vector<std::pair<std::string, std::string>> edges(graph.edges.begin(), graph.edges.end());
    edges_text_ = at_depth(json::write_json_pretty(edges), 1);
  }
  if (executed_ != graph.executed) {
    executed_ = graph.executed;
    executed_text_ = at_depth(json::write_json_pretty(graph.executed), 1);
  }
}

// The members are laid out by hand, in the order nodes, record, edges, executed, so a change to
// the snapshot's fields or to the pretty layout has to be made here too. Kept node texts go in as
// they are, each already indented for its place.
const std::string& RecordText::text() {
  for (auto& [name, node] : changed_) {
    nodes_[name].text = at_depth(json::write_json_pretty(node), 2);
  }
  changed_.clear();
  std::string& out = out_;
  out.clear();
  out += "{\n  \"nodes\": ";
  if (nodes_.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [name, node] : nodes_) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      json::append_quoted(out, name);
      out += ": ";
      out += node.text;
    }
    out += "\n  }";
  }
  out += ",\n  \"record\": ";
  out += std::to_string(record_);
  out += ",\n  \"edges\": ";
  out += edges_text_;
  out += ",\n  \"executed\": ";
  out += executed_text_;
  out += "\n}";
  return out;
}

namespace {

// One journal line's growth of one list: the items past what `held`
// already has. False when the line begins past its end (a gap).
template <class T>
bool grow(std::vector<T>& held, std::uint64_t from, const std::vector<T>& items) {
  if (from > held.size()) return false;
  // The first `known` items overlap what is held and are skipped: with 5 held, a line from 3 with
  // 4 items has known = 2, so items[2] and items[3] are added and the list ends at 7. If known
  // reaches the item count, nothing is added.
  const std::size_t known = held.size() - static_cast<std::size_t>(from);
  for (std::size_t i = known; i < items.size(); ++i) held.push_back(items[i]);
  return true;
}

}  // namespace

// A dropped line does not stop the fold, but it can open a gap: with 3 chunks held, if the line
// adding two more does not read, a later one with chunks_from 5 is a mismatch, as 5 > 3.
JournalFold fold_runtime_journal(RuntimeSnapshot& record, std::string_view text) {
  JournalFold fold;
  std::set<std::pair<std::string, std::string>> edges(record.edges.begin(), record.edges.end());
  std::size_t number = 0;
  while (!text.empty() && !fold.mismatch) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty()) continue;
    auto read = json::read_json_text<JournalLine>(line);
    if (!read.ok()) {
      ++fold.dropped;
      continue;
    }
    for (const NodeGrowth& growth : read.value().nodes) {
      auto [node, made] = record.nodes.try_emplace(growth.tau);
      if (made) node->second.tau = growth.tau;
      if (!grow(node->second.chunks, growth.chunks_from, growth.chunks) ||
          !grow(node->second.values, growth.values_from, growth.values)) {
        // A node made for this growth and still empty goes again, so that a refused growth leaves
        // no bare node behind.
        if (made && node->second.chunks.empty() && node->second.values.empty()) record.nodes.erase(node);
        fold.mismatch = "line " + std::to_string(number) + " adds to " + growth.tau +
                        " past what the record holds of it";
        break;
      }
    }
    if (fold.mismatch) break;
    for (auto& edge : read.value().edges) edges.insert(std::move(edge));
    record.record = std::max(record.record, read.value().record);
    ++fold.lines;
  }
  // Reached after a mismatch too, so the edges of the lines already folded are kept.
  record.edges.assign(edges.begin(), edges.end());
  return fold;
}

RecordJournal::Mark RecordJournal::mark_of(const Node& node) {
  Mark mark;
  mark.chunks = node.chunks.size();
  mark.values = node.values.size();
  if (!node.values.empty()) mark.last_record = node.values.back().record;
  return mark;
}

void RecordJournal::start_from(const RuntimeGraph& graph) {
  marks_.clear();
  for (const auto& [name, node] : graph.nodes) marks_.emplace(name, mark_of(node));
  edges_ = graph.edges;
  record_ = graph.record;
  taken_ = {};
}

bool RecordJournal::take(const RuntimeGraph& graph) {
  // Growth from an earlier take that was not marked written can go: the marks have not moved, so
  // it is collected again below.
  taken_ = {};
  if (graph.nodes.size() < marks_.size() || graph.edges.size() < edges_.size() ||
      graph.record < record_) {
    return false;
  }
  for (const auto& [name, node] : graph.nodes) {
    Mark from;
    if (auto held = marks_.find(name); held != marks_.end()) from = held->second;
    // A shorter list, or another number at the last marked place, means this is not the node the
    // marks describe. With 3 values marked and last_record 8, values[2] must still be number 8.
    if (node.chunks.size() < from.chunks || node.values.size() < from.values ||
        (from.values > 0 && node.values[from.values - 1].record != from.last_record)) {
      return false;
    }
    if (node.chunks.size() == from.chunks && node.values.size() == from.values) continue;
    // With marks of 3 chunks and 2 values, a node now at 5 and 2 gives chunks_from 3 with two
    // chunks, and values_from 2 with no values.
    NodeGrowth growth;
    growth.tau = name;
    growth.chunks_from = from.chunks;
    growth.chunks.assign(node.chunks.begin() + static_cast<std::ptrdiff_t>(from.chunks), node.chunks.end());
    growth.values_from = from.values;
    growth.values.assign(node.values.begin() + static_cast<std::ptrdiff_t>(from.values), node.values.end());
    taken_.nodes.push_back(std::move(growth));
  }
  if (graph.edges.size() > edges_.size()) {
    for (const auto& edge : graph.edges) {
      if (!edges_.contains(edge)) taken_.edges.push_back(edge);
    }
  }
  taken_.record = graph.record;
  return true;
}

std::string RecordJournal::line() const {
  if (taken_.nodes.empty() && taken_.edges.empty() && taken_.record == record_) return {};
  return json::write_json_compact(taken_) + "\n";
}

// Call it before another take, which would clear the growth it needs. The marks come from that
// growth and not from the live graph, which may have moved on since: a chunks_from of 3 with two
// chunks sets the mark to 5.
void RecordJournal::written() {
  for (const NodeGrowth& growth : taken_.nodes) {
    Mark& mark = marks_[growth.tau];
    mark.chunks = static_cast<std::size_t>(growth.chunks_from) + growth.chunks.size();
    mark.values = static_cast<std::size_t>(growth.values_from) + growth.values.size();
    if (!growth.values.empty()) mark.last_record = growth.values.back().record;
  }
  for (auto& edge : taken_.edges) edges_.insert(std::move(edge));
  record_ = taken_.record;
  taken_ = {};
}

}  // namespace sorvani::graph
