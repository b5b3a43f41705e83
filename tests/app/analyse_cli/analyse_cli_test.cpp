// `sorvani analyse` end to end: the built program run on click tracks and
// short songs that sox renders into a temporary folder, read back the way a
// producer's script reads it (one JSON object per line) and the way a person
// reads it (the plain report).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "support/files.h"
#include "support/patterns.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"

extern char** environ;

namespace sorvani {
namespace {

using testing::TempFolder;

// ---------------------------------------------------------------------------
// Running the program: argv only, output into files, killed past a limit.

struct Finished {
  std::optional<int> status;  // none: killed at the limit or ended by a signal
  std::string out;
  std::string err;
};

std::filesystem::path sorvani_program() {
  return std::filesystem::path(SORVANI_BINARY_DIR) / "sorvani";
}

// The test's environment, with the studio home moved into `home` so that a
// command that wrongly touched studio state could only touch the test's own
// folder.
std::vector<std::string> child_environment(const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("SORVANI_HOME=", 0) == 0 || text.rfind("SORVANI_LOG=", 0) == 0) continue;
    env.push_back(text);
  }
  env.push_back("SORVANI_HOME=" + home.string());
  env.push_back("NO_COLOR=1");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

Finished run_sorvani(const std::vector<std::string>& args, const TempFolder& folder,
                     std::chrono::seconds limit = std::chrono::seconds(90)) {
  static int runs = 0;
  const std::string stem = "run" + std::to_string(++runs);
  const std::filesystem::path out = folder / (stem + ".out");
  const std::filesystem::path err = folder / (stem + ".err");
  std::vector<std::string> argv = {sorvani_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = child_environment(folder / "home");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto argp = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(),
                                   envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
    return finished;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
    } else if (done < 0 && errno != EINTR) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!ended) {
    ADD_FAILURE() << "sorvani did not end within " << limit.count() << " s; killed";
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else if (WIFEXITED(status)) {
    finished.status = WEXITSTATUS(status);
  }
  finished.out = testing::read_text(out);
  finished.err = testing::read_text(err);
  return finished;
}

// ---------------------------------------------------------------------------
// Test audio: 32-bit float WAV files, rendered with the same sox recipes as
// the analysis's own tests use for their raw fixtures.

std::string num(double value) { return std::to_string(value); }

double beat_seconds(double bpm) { return 60.0 / bpm; }

const std::vector<std::string> kFloatWav = {"-e", "floating-point", "-b", "32"};

std::filesystem::path synth(const TempFolder& folder, const std::string& name, std::uint32_t rate,
                            int channels, const std::vector<std::string>& effects) {
  const std::filesystem::path out = folder / (name + ".wav");
  std::vector<std::string> args = {"-R", "-r", std::to_string(rate), "-c",
                                   std::to_string(channels), "-n", "-c", "2"};
  args.insert(args.end(), kFloatWav.begin(), kFloatWav.end());
  args.push_back(out.string());
  args.insert(args.end(), effects.begin(), effects.end());
  EXPECT_TRUE(testing::sox(args)) << "sox failed for " << name;
  return out;
}

std::filesystem::path combine(const TempFolder& folder, const std::string& name,
                              const std::vector<std::string>& options,
                              const std::vector<std::filesystem::path>& inputs) {
  const std::filesystem::path out = folder / (name + ".wav");
  std::vector<std::string> args = {"-R"};
  args.insert(args.end(), options.begin(), options.end());
  for (const auto& input : inputs) args.push_back(input.string());
  args.insert(args.end(), kFloatWav.begin(), kFloatWav.end());
  for (const char* a : {"-c", "2", out.c_str()}) args.push_back(a);
  EXPECT_TRUE(testing::sox(args)) << "sox failed for " << name;
  return out;
}

// Short white-noise clicks on every beat after `offset` seconds of silence.
std::filesystem::path click_track(const TempFolder& folder, const std::string& name, double bpm,
                                  double offset, std::uint32_t rate, int beats) {
  const double beat = beat_seconds(bpm);
  return synth(folder, name, rate, 2,
               {"synth", "0.01", "whitenoise", "vol", "0.5", "pad", "0", num(beat - 0.01),
                "repeat", std::to_string(beats - 1), "pad", num(offset)});
}

// A one-bar-per-chord loop (bass note plus chord tones) over a kick on every
// beat.
std::filesystem::path chord_song(const TempFolder& folder, const std::string& name, double bpm,
                                 int loops, const std::vector<std::vector<int>>& chords) {
  constexpr std::uint32_t rate = 44100;
  const double beat = beat_seconds(bpm);
  const int beats = loops * static_cast<int>(chords.size()) * 4;
  const auto kick =
      synth(folder, name + "_kick", rate, 2,
            {"synth", "0.12", "sine", "150:45", "fade", "0", "0.12", "0.1", "vol", "0.8", "pad",
             "0", num(beat - 0.12), "repeat", std::to_string(beats - 1)});
  std::vector<std::filesystem::path> bars;
  for (std::size_t i = 0; i < chords.size(); ++i) {
    std::vector<std::string> effects = {"synth", num(4 * beat)};
    for (const int midi : chords[i]) {
      effects.push_back("sine");
      effects.push_back(num(440.0 * std::pow(2.0, (midi - 69) / 12.0)));
    }
    const std::string all = "1-" + std::to_string(chords[i].size());
    for (const std::string& e :
         {std::string("remix"), all, all, std::string("vol"), std::string("0.4")})
      effects.push_back(e);
    bars.push_back(synth(folder, name + "_chord" + std::to_string(i), rate,
                         static_cast<int>(chords[i].size()), effects));
  }
  std::vector<std::filesystem::path> sequence;
  for (int l = 0; l < loops; ++l) sequence.insert(sequence.end(), bars.begin(), bars.end());
  const auto harmony = combine(folder, name + "_harmony", {}, sequence);
  return combine(folder, name, {"-m"}, {kick, harmony});
}

// ---------------------------------------------------------------------------
// The cases. Each group goes to one `sorvani analyse` call, its files in
// table order; the order is deliberately not the order of the file names, so
// output sorted or reordered by the program shows.

enum class Group { Clicks, Songs };

const char* group_name(Group group) { return group == Group::Clicks ? "ClickTracks" : "Songs"; }

void PrintTo(Group group, std::ostream* os) { *os << group_name(group); }

struct FileCase {
  Group group;
  const char* name;  // file name without ".wav"
  double bpm;
  // Click tracks: silence before the first click. Songs: unused.
  double offset;
  std::uint32_t rate;
  std::vector<std::vector<int>> chords;  // songs: MIDI notes per bar
  const char* key;                       // songs: the key's name; clicks: none
  const char* camelot;
};

constexpr int kClickBeats = 50;  // 25 s at 120 BPM
constexpr int kSongLoops = 4;    // 16 bars, 30 s at 128 BPM

const std::vector<FileCase>& cases() {
  static const std::vector<FileCase> table = {
      {Group::Clicks, "clicks_140", 140, 0.0, 44100, {}, nullptr, nullptr},
      {Group::Clicks, "clicks_120", 120, 0.0, 44100, {}, nullptr, nullptr},
      {Group::Clicks, "clicks_174_offset", 174, 0.12, 44100, {}, nullptr, nullptr},
      {Group::Clicks, "clicks_128_offset", 128, 0.3, 48000, {}, nullptr, nullptr},
      // Am - Dm - E - Am
      {Group::Songs, "song_a_minor", 128, 0.0, 44100,
       {{45, 57, 60, 64}, {50, 57, 62, 65}, {52, 56, 59, 64}, {45, 57, 60, 64}}, "A minor", "8A"},
      // F#m - Bm - C# - F#m
      {Group::Songs, "song_fsharp_minor", 128, 0.0, 44100,
       {{42, 54, 57, 61}, {47, 54, 59, 62}, {49, 53, 56, 61}, {42, 54, 57, 61}}, "F# minor",
       "11A"},
      // C - F - G - C
      {Group::Songs, "song_c_major", 128, 0.0, 44100,
       {{48, 60, 64, 67}, {41, 60, 65, 69}, {43, 59, 62, 67}, {48, 60, 64, 67}}, "C major", "8B"},
  };
  return table;
}

std::vector<FileCase> group_cases(Group group) {
  std::vector<FileCase> out;
  for (const FileCase& c : cases())
    if (c.group == group) out.push_back(c);
  return out;
}

double track_seconds(const FileCase& c) {
  if (c.group == Group::Clicks) return c.offset + kClickBeats * beat_seconds(c.bpm);
  return kSongLoops * static_cast<double>(c.chords.size()) * 4 * beat_seconds(c.bpm);
}

std::filesystem::path render(const TempFolder& folder, const FileCase& c) {
  if (c.group == Group::Clicks) return click_track(folder, c.name, c.bpm, c.offset, c.rate,
                                                   kClickBeats);
  return chord_song(folder, c.name, c.bpm, kSongLoops, c.chords);
}

// ---------------------------------------------------------------------------
// Reading the output.

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

double number(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_number() ? v->as_number() : std::nan("");
}

std::string text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->kind() == json::Value::Kind::String ? v->as_string() : std::string("<missing>");
}

// The top-level keys appear once each, in this order.
void expect_key_order(const std::string& line) {
  const char* keys[] = {"version", "seconds",  "tempo", "first_beat", "grid_strength",
                        "key",     "markers",  "bars",  "edited"};
  std::size_t last = 0;
  for (const char* key : keys) {
    const std::size_t at = line.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key << " missing";
    EXPECT_GE(at, last) << key << " out of order";
    last = at;
  }
}

// Distance of `a` from `b` on a circle of circumference `period`.
double phase_distance(double a, double b, double period) {
  double d = std::fmod(a - b, period);
  if (d < 0) d += period;
  return std::min(d, period - d);
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// The bar count the summary may show: whole bars from the first beat to the
// end, rounded up; a quotient within rounding of a whole number may land on
// either side of it.
std::vector<std::uint64_t> acceptable_bar_counts(const json::Value& analysis) {
  const double bars = (number(analysis, "seconds") - number(analysis, "first_beat")) /
                      (240.0 / number(analysis, "tempo"));
  if (!(bars >= 1)) return {1};
  std::vector<std::uint64_t> out = {static_cast<std::uint64_t>(std::ceil(bars))};
  const double nearest = std::round(bars);
  if (std::fabs(bars - nearest) < 1e-9) {
    out = {static_cast<std::uint64_t>(nearest), static_cast<std::uint64_t>(nearest) + 1};
  }
  return out;
}

// One file's plain report: its name line and the indented lines after it.
struct PlainReport {
  std::string name;
  std::vector<std::string> lines;
};

std::vector<PlainReport> plain_reports(const std::string& out) {
  std::vector<PlainReport> reports;
  for (const std::string& line : split_lines(out)) {
    if (line.rfind("  ", 0) != 0 || reports.empty()) {
      reports.push_back({line, {}});
    } else {
      reports.back().lines.push_back(line);
    }
  }
  return reports;
}

// ---------------------------------------------------------------------------

class AnalyseCli : public ::testing::TestWithParam<Group> {};

TEST_P(AnalyseCli, JsonLinesAndPlainReportsInCommandLineOrder) {
  const std::vector<FileCase> group = group_cases(GetParam());
  TempFolder folder;
  std::vector<std::string> files;
  for (const FileCase& c : group) files.push_back(render(folder, c).string());
  for (const std::string& file : files) ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;

  std::vector<std::string> json_args = {"analyse", "--json"};
  json_args.insert(json_args.end(), files.begin(), files.end());
  const Finished json_run = run_sorvani(json_args, folder);
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  ASSERT_FALSE(json_run.out.empty());
  EXPECT_EQ(json_run.out.back(), '\n');
  const std::vector<std::string> json_lines = split_lines(json_run.out);
  ASSERT_EQ(json_lines.size(), group.size()) << json_run.out;

  std::vector<json::Value> analyses;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const FileCase& c = group[i];
    const std::string& line = json_lines[i];
    SCOPED_TRACE(std::string(c.name) + ": " + line.substr(0, 300));
    EXPECT_EQ(line.find(c.name), std::string::npos) << "the file's name is not printed";
    auto parsed = json::parse_value(line);
    ASSERT_TRUE(parsed.ok()) << "not one JSON value";
    const json::Value analysis = std::move(parsed).value();
    ASSERT_EQ(analysis.kind(), json::Value::Kind::Object);
    expect_key_order(line);

    EXPECT_NEAR(number(analysis, "seconds"), track_seconds(c), 0.01);
    const double tempo = number(analysis, "tempo");
    EXPECT_NEAR(tempo, c.bpm, 0.5);
    if (c.group == Group::Clicks) {
      EXPECT_LT(phase_distance(number(analysis, "first_beat"), c.offset, beat_seconds(tempo)),
                0.02)
          << "first beat " << number(analysis, "first_beat");
    }
    const json::Value* key = analysis.find("key");
    ASSERT_NE(key, nullptr);
    if (c.key != nullptr) {
      EXPECT_EQ(text(*key, "name"), c.key);
      EXPECT_EQ(text(*key, "camelot"), c.camelot);
    }
    const json::Value* edited = analysis.find("edited");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(*edited, json::Value(false));
    analyses.push_back(analysis);
  }

  std::vector<std::string> plain_args = {"analyse"};
  plain_args.insert(plain_args.end(), files.begin(), files.end());
  const Finished plain_run = run_sorvani(plain_args, folder);
  ASSERT_EQ(plain_run.status, 0) << plain_run.err;
  const std::vector<PlainReport> reports = plain_reports(plain_run.out);
  ASSERT_EQ(reports.size(), group.size()) << plain_run.out;

  const std::string summary(
      R"(  (\S+) BPM \(grid (\S+)\), bar 1 at (\S+) s, (\d+) bars, (.+) \((\S+), confidence (\S+)\); \d+\.\d s decode, \d+\.\d s analysis)");
  for (std::size_t i = 0; i < group.size(); ++i) {
    const FileCase& c = group[i];
    const json::Value& analysis = analyses[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reports[i].name, std::string(c.name) + ".wav");
    ASSERT_FALSE(reports[i].lines.empty()) << "no summary line";
    const auto groups = testing::whole_match(reports[i].lines[0], summary);
    ASSERT_TRUE(groups) << reports[i].lines[0];
    const std::vector<std::string>& m = *groups;
    const json::Value& key = *analysis.find("key");
    EXPECT_EQ(m[1], fixed(number(analysis, "tempo"), 3));
    EXPECT_NEAR(std::stod(m[1]), c.bpm, 0.5);
    EXPECT_EQ(m[2], fixed(number(analysis, "grid_strength"), 2));
    EXPECT_EQ(m[3], fixed(number(analysis, "first_beat"), 3));
    const std::vector<std::uint64_t> bars = acceptable_bar_counts(analysis);
    EXPECT_NE(std::find(bars.begin(), bars.end(), std::stoull(m[4])), bars.end())
        << "bar count " << m[4];
    EXPECT_EQ(m[5], text(key, "name"));
    EXPECT_EQ(m[6], text(key, "camelot"));
    EXPECT_EQ(m[7], fixed(number(key, "confidence"), 3));
    if (c.key != nullptr) {
      EXPECT_EQ(m[5], c.key);
    }
    // One line per marker after the summary.
    const json::Value* markers = analysis.find("markers");
    ASSERT_NE(markers, nullptr);
    EXPECT_EQ(reports[i].lines.size() - 1, markers->as_array().size());
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, AnalyseCli, ::testing::Values(Group::Clicks, Group::Songs),
                         [](const auto& info) { return std::string(group_name(info.param)); });

}  // namespace
}  // namespace sorvani
