/*
 * Finds the keltra programs below a folder, binds each construct to a bounce by name and judges
 * its targets against what that bounce measured. evaluate_margins drives the work: it lists and
 * sorts the files, parses each one, looks up the bounce once per construct and has judge make one
 * Margin per target. A file that cannot be read or parsed is passed over, while a target that
 * cannot be bound or measured still yields a margin whose state says so.
 */
#include "daw/render/margins.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <variant>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "lang/keltra/program.h"

namespace sorvani::render {
namespace {

constexpr std::uint64_t kProgramReadLimit = 16ull << 20;

// The match is exact in case, and a dot in first place does not count: "mix.old.klx" passes, while
// "mix.KLX" and a bare ".klx" do not.
bool has_klx_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "klx") == 0;
}

void collect(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
             std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat info {};
  // stat follows links, so device and inode identify the real folder however it was reached. A
  // link back up the tree fails the insertion and ends the recursion there, which comparing paths
  // would not do.
  if (::stat(folder.c_str(), &info) != 0 || !visited.emplace(info.st_dev, info.st_ino).second) return;
  auto listing = fs::list_folder(folder);
  if (!listing) return;
  for (const fs::FolderEntry& entry : *listing) {
    if (text::is_valid_utf8(entry.name) && !entry.name.empty() && entry.name.front() == '.') continue;
    if (fs::is_folder(entry.path)) {
      collect(entry.path, files, visited);
      continue;
    }
    if (has_klx_extension(entry.name)) files.push_back(entry.path);
  }
}

// The comparison is on the text of the paths, without touching the disk. With dir "/a/songs",
// "/a/songs/x/mix.klx" becomes "x/mix.klx"; a file that would need a leading ".." keeps its full
// path.
std::string file_label(const std::filesystem::path& dir, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_relative(dir);
  const bool under = !relative.empty() && *relative.begin() != "..";
  std::string label = fs::display(under ? relative : file);
  std::replace(label.begin(), label.end(), '\\', '/');
  return label;
}

// The first bounce the construct's binding key names.
const Bounce* bound_bounce(const std::string& key, const std::vector<Bounce>& bounces) {
  // Bounces are tried in report order, so when two would match the key the earlier one is bound.
  for (const Bounce& bounce : bounces) {
    if (bounce.kind == "bus") {
      const std::string w = binding_key(bounce.id);
      std::string s = w;
      while (!s.empty() && s.back() == 's') s.pop_back();
      // For the id "drums", w is "drums" and s is "drum", so the keys "drums", "drums_bus",
      // "bus_drums", "drum" and "drum_bus" all match.
      if (key == w || key == w + "_bus" || key == "bus_" + w || key == s || key == s + "_bus") {
        return &bounce;
      }
    } else if (bounce.kind == "master") {
      if (key == "master") return &bounce;
    } else if (key == binding_key(bounce.id)) {
      return &bounce;
    }
  }
  return nullptr;
}

// Positive inside the bound; relations other than the four orderings are
// never inside.
double distance(std::string_view relation, double value, double bound) {
  // For a bound of "< -1", a reading of -3 gives -1 - (-3) = 2, inside by 2; a reading of 0 gives
  // -1, outside by 1.
  if (relation == "<" || relation == "<=") return bound - value;
  if (relation == ">" || relation == ">=") return value - bound;
  return -std::abs(value - bound);
}

const Measurement* find_measurement(const Bounce& bounce, std::string_view channel) {
  for (const Measurement& candidate : bounce.measurements) {
    if (candidate.channel == channel) return &candidate;
  }
  return nullptr;
}

// A bound from above on the peak guards the file against going over it.
// `level.peak` is the peak of the channels' mean, which reads a one-sided
// signal 6 dB low and one in antiphase as silence, so the guard judges the
// true peak, which reads every channel (its floor allows for the
// interpolation); a file with none (silence) is judged on its level.
const Measurement* judged_measurement(const keltra::KeltraTarget& target, const Bounce& bounce,
                                      std::string_view channel) {
  const bool guard = target.relation == "<" || target.relation == "<=";
  if (guard && channel == "level.peak") {
    if (const Measurement* true_peak = find_measurement(bounce, "loudness.true_peak")) return true_peak;
  }
  // An empty channel means the metric has no entry in the table; the null sends judge to
  // "unmeasured".
  return channel.empty() ? nullptr : find_measurement(bounce, channel);
}

Margin judge(const keltra::KeltraTarget& target, const Bounce* bound) {
  Margin m;
  m.target = target.metric;
  m.channel = std::string(metric_channel(target.metric));
  m.relation = target.relation;
  m.bound = target.magnitude;
  m.floor = target.resolution;
  m.line = target.line;
  if (bound == nullptr) {
    // Both early returns leave value and margin unset, so a reader must look at the state or test
    // the margin before using the distance.
    m.state = "unbound";
    return m;
  }
  m.bound_to = bound->kind + ":" + bound->id;
  const Measurement* measured = judged_measurement(target, *bound, m.channel);
  if (measured == nullptr) {
    m.state = "unmeasured";
    return m;
  }
  m.channel = measured->channel;
  const double d = distance(target.relation, measured->value, target.magnitude);
  // The coarser of the two floors wins: a resolution of 0.1 against a measurement floor of 0.5
  // gives 0.5. A NaN on one side means that side has no say.
  if (std::isnan(target.resolution)) {
    m.floor = measured->floor;
  } else if (!std::isnan(measured->floor)) {
    m.floor = std::max(target.resolution, measured->floor);
  }
  // Both comparisons are strict, so with a floor of 0.5 a distance of 0.3, or of exactly 0.5, is
  // "unresolved". If both floors were NaN, the comparisons are false and the result is
  // "unresolved" too.
  m.state = d > m.floor ? "inside" : d < -m.floor ? "outside" : "unresolved";
  m.value = measured->value;
  m.margin = d;
  return m;
}

}  // namespace

// Construct names and bounce ids both pass through here before they are compared, which is how
// "Lead Vox" meets "lead-vox". Bytes outside ASCII stay as they are.
std::string binding_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '-') c = '_';
  }
  return key;
}

std::string_view metric_channel(std::string_view metric) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"integrated", "loudness.integrated"},
      {"loudness", "loudness.integrated"},
      {"true_peak", "loudness.true_peak"},
      {"lra", "loudness.range"},
      {"range", "loudness.range"},
      {"short_term_max", "loudness.short_term_max"},
      {"momentary_max", "loudness.momentary_max"},
      {"peak", "level.peak"},
      {"rms", "level.rms"},
      {"crest", "level.crest"},
      {"sounding", "level.sounding"},
      {"correlation", "stereo.correlation"},
      {"centroid", "spectrum.centroid"},
      {"low_ratio", "spectrum.low_ratio"},
  };
  // The returned view points into string literals, so it stays valid after the call. Metric names
  // must match exactly, case included.
  for (const auto& [name, channel] : kTable)
    if (name == metric) return channel;
  return {};
}

void collect_keltra_files(const std::filesystem::path& folder,
                          std::vector<std::filesystem::path>& files) {
  // The set of visited folders lasts for one call, and files already in the caller's list are
  // kept.
  std::set<std::pair<dev_t, ino_t>> visited;
  collect(folder, files, visited);
}

std::vector<Margin> evaluate_margins(const std::filesystem::path& dir,
                                     const std::vector<Bounce>& bounces) {
  std::vector<std::filesystem::path> files;
  collect_keltra_files(dir, files);
  // Sorting makes the order of the margins independent of the order in which folders list their
  // entries.
  std::stable_sort(files.begin(), files.end());
  std::vector<Margin> margins;
  for (const std::filesystem::path& file : files) {
    auto text = fs::read_text_file(file, kProgramReadLimit);
    if (!text) continue;
    keltra::KeltraParse parsed = keltra::parse_keltra(*text);
    const auto* program = std::get_if<keltra::KeltraProgram>(&parsed);
    // The parse yields either a program or something else; without a program there are no
    // constructs to judge.
    if (program == nullptr) continue;
    const std::string label = file_label(dir, file);
    for (const keltra::KeltraConstruct& construct : program->constructs) {
      const Bounce* bound = bound_bounce(binding_key(construct.name), bounces);
      for (const keltra::KeltraTarget& target : construct.targets) {
        Margin margin = judge(target, bound);
        margin.file = label;
        margin.construct = construct.name;
        margins.push_back(std::move(margin));
      }
    }
  }
  return margins;
}

}  // namespace sorvani::render
