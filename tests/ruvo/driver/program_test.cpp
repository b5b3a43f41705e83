// The built program over real folders and repositories made for each case:
// what `scan` and the other subcommands print, byte for byte, and their exit
// statuses. A case's sections:
//   file <path>   a file to write before the steps (its content exactly)
//   steps         one per line: "git <args>", "write <path> <text>",
//                 "remove <path>", "link <target> <name>", "fifo <name>",
//                 "ruvo <args>" (the program itself, which must succeed)
//   args          the arguments, one per line; {dir} is the case's folder,
//                 and the program gets a minute before it is killed
// In args and the paths of steps, "\xNN" stands for the byte with that hex
// value (a control character in a file name, say).
//   env           NAME=value lines added to the program's environment
//   ollama        options of a fake Ollama server started for the case, one
//                 a line; {ollama} in args and env is its address, and
//                 {closed} an address where nothing listens
//   ollama responses  the fake's answers to generation requests, in turn
// and the outputs stdout, stderr and exit, where the folder shows as {dir}
// and the time a run has taken as "T" (in report.json its "seconds" as
// 0.5), "out <path>" for a file the program wrote, its path relative to the
// case's folder, and "requests", the bodies the fake received, one a line.
// With a fake, the address shows as {ollama} and the seconds a call waited
// as T.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "base/process/process.h"
#include "fake_ollama_process.h"
#include "support/files.h"
#include "support/patterns.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "support/source_paths.h"

namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// "\xNN" as the byte it names.
std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool byte = text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() &&
                      std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
                      std::isxdigit(static_cast<unsigned char>(text[i + 3]));
    if (byte) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class CaseFolder {
 public:
  CaseFolder() : dir_(std::filesystem::canonical(folder_.path())) {}

  const std::filesystem::path& dir() const { return dir_; }

  // git with a configuration and dates of its own, so that commit names
  // come out the same on every machine.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", home_.path().string()},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_AUTHOR_NAME", "Test"},
            {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
            {"GIT_AUTHOR_DATE", "2024-01-01T00:00:00Z"},
            {"GIT_COMMITTER_NAME", "Test"},
            {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
            {"GIT_COMMITTER_DATE", "2024-01-01T00:00:00Z"}};
  }

  void step(const std::string& line) const {
    std::vector<std::string> words = words_of(line);
    if (words.empty()) return;
    const std::string verb = words.front();
    if (verb == "git") {
      words.erase(words.begin());
      words.insert(words.begin(), {"git", "-C", dir_.string()});
      auto ran = sorvani::process::run(words, {.environment = environment()});
      ASSERT_TRUE(ran && ran->success()) << line << ": " << (ran ? ran->err : ran.error().message);
    } else if (verb == "write" && words.size() >= 2) {
      const std::size_t text_at = line.find(words[1]) + words[1].size() + 1;
      sorvani::testing::write_text(dir_ / unescaped(words[1]),
                                   text_at < line.size() ? line.substr(text_at) + "\n" : "\n");
    } else if (verb == "remove" && words.size() == 2) {
      std::filesystem::remove_all(dir_ / words[1]);
    } else if (verb == "link" && words.size() == 3) {
      std::filesystem::create_symlink(unescaped(words[1]), dir_ / unescaped(words[2]));
    } else if (verb == "fifo" && words.size() == 2) {
      ASSERT_EQ(::mkfifo((dir_ / unescaped(words[1])).c_str(), 0600), 0);
    } else if (verb == "ruvo") {
      words.front() = std::string(SORVANI_BINARY_DIR) + "/ruvo";
      auto ran = sorvani::process::run(words, {.working_folder = dir_, .environment = environment()});
      ASSERT_TRUE(ran && ran->success()) << line << ": " << (ran ? ran->err : ran.error().message);
    } else {
      FAIL() << "unknown step: " << line;
    }
  }

 private:
  sorvani::testing::TempFolder home_;
  sorvani::testing::TempFolder folder_;
  std::filesystem::path dir_;
};

// Progress lines show the minutes and seconds a run has taken.
std::string without_elapsed_times(const std::string& text) {
  return sorvani::testing::replace_matches(text, R"(\] +\d+m\d\ds  cell of)", "] T  cell of");
}

// A run's duration in the summary line, shown in whole seconds: a loaded
// machine can take a second or two over a run that is usually instant. A
// minute or more is a report's own figure, kept.
std::string without_summary_duration(const std::string& text) {
  return sorvani::testing::replace_matches(text, R"( probes, \d+s; stop:)", " probes, 0s; stop:");
}

// A report's own duration differs from run to run.
std::string without_run_seconds(const std::string& text) {
  return sorvani::testing::replace_matches(text, R"(\n  "seconds": [0-9.e+-]+,)", "\n  \"seconds\": 0.5,");
}

// The fake Ollama of a case, when it has one.
struct CaseOllama {
  std::unique_ptr<sorvani::testing::FakeOllama> fake;
  std::filesystem::path requests;
  std::string closed;

  std::string filled(std::string text) const {
    if (!closed.empty()) text = replaced(std::move(text), "{closed}", closed);
    return fake ? replaced(std::move(text), "{ollama}", fake->endpoint()) : text;
  }
  // The addresses and the times, which change from run to run.
  std::string steadied(std::string text) const {
    if (!closed.empty()) text = replaced(std::move(text), closed, "{closed}");
    if (!fake) return text;
    text = sorvani::testing::replace_matches(replaced(std::move(text), fake->endpoint(), "{ollama}"),
                                             R"("seconds":[0-9.e+-]+)", "\"seconds\":T");
    return sorvani::testing::replace_matches(text, R"(port \d+ after \d+ ms)", "port P after T ms");
  }
};

CaseOllama start_ollama(const TextCase& c, const std::filesystem::path& dir) {
  CaseOllama ollama;
  if (!c.find("ollama")) return ollama;
  ollama.closed = sorvani::testing::closed_endpoint();
  std::vector<std::string> options = c.lines("ollama");
  if (c.find("ollama responses")) {
    sorvani::testing::write_text(dir / ".responses", c.text("ollama responses"));
    options.insert(options.end(), {"--responses", (dir / ".responses").string()});
  }
  ollama.requests = dir / ".requests";
  options.insert(options.end(), {"--log", ollama.requests.string()});
  ollama.fake = std::make_unique<sorvani::testing::FakeOllama>(options);
  return ollama;
}

Outputs run_case(const TextCase& c) {
  CaseFolder folder;
  const CaseOllama ollama = start_ollama(c, folder.dir());
  for (const auto& section : c.entry().sections) {
    if (section.name.starts_with("file ")) {
      sorvani::testing::write_text(folder.dir() / section.name.substr(5), c.text(section.name));
    }
  }
  if (c.find("steps")) {
    for (const std::string& line : c.lines("steps")) folder.step(line);
  }
  std::vector<std::string> argv{std::string(SORVANI_BINARY_DIR) + "/ruvo"};
  for (const std::string& arg : c.lines("args")) {
    argv.push_back(ollama.filled(replaced(unescaped(arg), "{dir}", folder.dir().string())));
  }
  auto environment = folder.environment();
  if (c.find("env")) {
    for (const std::string& line : c.lines("env")) {
      const std::size_t equals = line.find('=');
      environment.emplace_back(line.substr(0, equals),
                               ollama.filled(replaced(line.substr(equals + 1), "{dir}", folder.dir().string())));
    }
  }
  // A program that waits on something in the folder (a FIFO under a name
  // it reads) shows as "timed out" instead of holding the test run.
  auto ran = sorvani::process::run(
      argv, {.working_folder = folder.dir(), .environment = environment, .time_limit = std::chrono::seconds(60)});
  if (!ran) return {{"stdout", ran.error().message}};
  const std::string dir = folder.dir().string();
  Outputs outputs = {{"stdout", without_summary_duration(replaced(ran->out, dir, "{dir}"))},
                     {"stderr", ollama.steadied(without_elapsed_times(replaced(ran->err, dir, "{dir}")))},
                     {"exit", ran->timed_out ? std::string("timed out\n")
                                             : std::to_string(ran->exit_code.value_or(-1)) + "\n"}};
  for (const auto& section : c.entry().sections) {
    if (!section.name.starts_with("out ")) continue;
    const std::filesystem::path written = folder.dir() / section.name.substr(4);
    outputs.emplace_back(section.name, std::filesystem::exists(written)
                                           ? without_run_seconds(ollama.steadied(
                                                 replaced(sorvani::testing::read_text(written), dir, "{dir}")))
                                           : std::string("(not written)\n"));
  }
  if (c.find("requests")) {
    outputs.emplace_back("requests", std::filesystem::exists(ollama.requests)
                                         ? sorvani::testing::read_text(ollama.requests)
                                         : std::string());
  }
  return outputs;
}

SORVANI_TEXT_CASES(RuvoCommands, "tests/ruvo/driver/cases", run_case);

}  // namespace

namespace {

// Notes on a few shared topics, from a fixed generator: enough for many
// steps, probes and commits.
void write_notes(const std::filesystem::path& dir, bool reverse) {
  const std::vector<std::string> words = {"mixer",  "reverb", "tempo",  "chroma", "onset", "buses",
                                          "gain",   "decay",  "meter",  "stems",  "drums", "bassline",
                                          "vocal",  "master", "limiter", "sidechain"};
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  std::vector<std::pair<std::string, std::string>> notes;
  for (int i = 0; i < 120; ++i) {
    std::string text = "# " + words[next() % words.size()] + " note\n\n";
    for (int k = 0; k < 3; ++k) text += words[next() % words.size()] + " ";
    text += "\n\n## " + words[next() % words.size()] + "\n\n";
    for (int k = 0; k < 30; ++k) text += words[next() % words.size()] + (k % 10 == 9 ? "\n" : " ");
    notes.emplace_back("note" + std::to_string(i) + ".md", text);
  }
  if (reverse) std::reverse(notes.begin(), notes.end());
  for (const auto& [name, text] : notes) sorvani::testing::write_text(dir / name, text);
}

TEST(RuvoRunRecords, TwoLexicalRunsWriteTheSameBytes) {
  sorvani::testing::TempFolder folder;
  write_notes(folder / "a", false);
  write_notes(folder / "b", true);
  auto run = [&](const std::string& target, const std::string& out) {
    auto ran = sorvani::process::run({std::string(SORVANI_BINARY_DIR) + "/ruvo", "run", folder.file(target),
                                      "--generator", "lexical", "--budget", "60", "--out", folder.file(out)});
    ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error().message);
  };
  run("a", "first");
  run("a", "second");
  run("b", "third");
  const std::string record = sorvani::testing::read_text(folder / "first" / "record.jsonl");
  EXPECT_NE(record.find("\"kind\":\"commit\""), std::string::npos);
  EXPECT_NE(record.find("\"kind\":\"probe\""), std::string::npos);
  EXPECT_EQ(sorvani::testing::read_text(folder / "second" / "record.jsonl"), record);
  EXPECT_EQ(sorvani::testing::read_text(folder / "third" / "record.jsonl"), record);
  EXPECT_EQ(sorvani::testing::read_text(folder / "third" / "generator.jsonl"),
            sorvani::testing::read_text(folder / "first" / "generator.jsonl"));
}

}  // namespace
