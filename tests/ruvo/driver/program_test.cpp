// The built program over real folders and repositories made for each case:
// what `scan` and the other subcommands print, byte for byte, and their exit
// statuses. A case's sections:
//   file <path>   a file to write before the steps (its content exactly)
//   steps         one per line: "git <args>", "write <path> <text>",
//                 "remove <path>", "link <target> <name>", "fifo <name>"
//   args          the arguments, one per line; {dir} is the case's folder
// and the outputs stdout, stderr and exit, where the folder shows as {dir}.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "base/process/process.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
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
      sorvani::testing::write_text(dir_ / words[1], text_at < line.size() ? line.substr(text_at) + "\n" : "\n");
    } else if (verb == "remove" && words.size() == 2) {
      std::filesystem::remove_all(dir_ / words[1]);
    } else if (verb == "link" && words.size() == 3) {
      std::filesystem::create_symlink(words[1], dir_ / words[2]);
    } else if (verb == "fifo" && words.size() == 2) {
      ASSERT_EQ(::mkfifo((dir_ / words[1]).c_str(), 0600), 0);
    } else {
      FAIL() << "unknown step: " << line;
    }
  }

 private:
  sorvani::testing::TempFolder home_;
  sorvani::testing::TempFolder folder_;
  std::filesystem::path dir_;
};

Outputs run_case(const TextCase& c) {
  CaseFolder folder;
  for (const auto& section : c.entry().sections) {
    if (section.name.starts_with("file ")) {
      sorvani::testing::write_text(folder.dir() / section.name.substr(5), c.text(section.name));
    }
  }
  if (c.find("steps")) {
    for (const std::string& line : c.lines("steps")) folder.step(line);
  }
  std::vector<std::string> argv{std::string(SORVANI_BINARY_DIR) + "/ruvo"};
  for (const std::string& arg : c.lines("args")) argv.push_back(replaced(arg, "{dir}", folder.dir().string()));
  auto ran = sorvani::process::run(argv, {.working_folder = folder.dir(), .environment = folder.environment()});
  if (!ran) return {{"stdout", ran.error().message}};
  const std::string dir = folder.dir().string();
  return {{"stdout", replaced(ran->out, dir, "{dir}")},
          {"stderr", replaced(ran->err, dir, "{dir}")},
          {"exit", std::to_string(ran->exit_code.value_or(-1)) + "\n"}};
}

SORVANI_TEXT_CASES(RuvoCommands, "tests/ruvo/driver/cases", run_case);

}  // namespace
