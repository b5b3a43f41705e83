// Runs the built program over generated folders of notes and compares what
// it writes with runs saved before: the engine's bookkeeping may change for
// speed, its records and reports may not. A case's sections:
//   notes   how many notes tools/ruvo_notes writes into {notes}
//   args    the arguments, one per line ({notes}, and {out} for the output
//           folder)
// and the output "sha256": one line per file written, "<sha-256>  <name>",
// of the file with the notes' folder shown as {notes} and report.json's
// "seconds" as 0.5.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::string every_replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The run's own duration, the one figure that differs from run to run.
std::string without_seconds(std::string text) {
  const std::string key = "\n  \"seconds\": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const std::size_t value = at + key.size();
  const std::size_t end = text.find(',', value);
  if (end != std::string::npos) text.replace(value, end - value, "0.5");
  return text;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string program(std::string_view relative) { return (std::filesystem::path(SORVANI_BINARY_DIR) / relative).string(); }

Outputs run_saved(const TextCase& c) {
  sorvani::testing::TempFolder folder;
  const std::string notes = std::filesystem::canonical(folder.path()).string() + "/notes";
  const std::string out = folder.file("out");
  const std::string count = c.lines("notes").at(0);
  auto made = sorvani::process::run({program("components/tools/ruvo_notes/ruvo_notes"), notes, count});
  if (!made || !made->success()) return {{"sha256", "ruvo_notes failed: " + (made ? made->err : made.error().message)}};

  std::vector<std::string> argv{program("ruvo")};
  for (const std::string& arg : c.lines("args")) {
    argv.push_back(every_replaced(every_replaced(arg, "{notes}", notes), "{out}", out));
  }
  // A generous limit that only stops a hung run.
  auto ran = sorvani::process::run(argv, {.time_limit = std::chrono::minutes(10)});
  if (!ran || !ran->success()) return {{"sha256", "ruvo failed: " + (ran ? ran->err : ran.error().message)}};

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string hashes;
  for (const std::string& name : names) {
    std::string text = every_replaced(sorvani::testing::read_text(std::filesystem::path(out) / name), notes, "{notes}");
    if (name == "report.json") text = without_seconds(std::move(text));
    hashes += sha256_hex(text) + "  " + name + "\n";
  }
  return {{"sha256", hashes}};
}

SORVANI_TEXT_CASES(RuvoSavedRuns, "tests/ruvo/driver/saved_runs", run_saved);

}  // namespace
