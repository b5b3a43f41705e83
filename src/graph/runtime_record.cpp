#include "graph/runtime_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/fs/fs.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "base/log/log.h"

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

std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root) {
  const auto path = runtime_record_file(root);
  struct stat info {};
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
    nodes_[name].mark = std::move(mark);
    changed_.emplace_back(name, node);
  }
  // Only a graph put in place of another loses nodes.
  if (nodes_.size() != graph.nodes.size()) {
    std::erase_if(nodes_, [&graph](const auto& entry) { return !graph.nodes.contains(entry.first); });
    std::erase_if(changed_, [&graph](const auto& entry) { return !graph.nodes.contains(entry.first); });
  }
  record_ = graph.record;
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

}  // namespace sorvani::graph
