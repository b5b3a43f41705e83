// How a failure of the system with a file is told to the producer: the file
// as they know it, what the system said and what to do, said once however
// many layers pass the failure on.
#include <gtest/gtest.h>

#include <string>

#include "base/fs/fs.h"
#include "support/text_cases.h"

namespace sorvani::fs {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::string line_of(const TextCase& c, const char* section) {
  const std::string* text = c.find(section);
  if (!text) return {};
  std::string line = *text;
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

FileUse use_of(const std::string& name) {
  if (name == "read") return FileUse::read;
  if (name == "write") return FileUse::write;
  return FileUse::save;
}

// "root" (none: the whole path is shown), "file", "use" (save when not
// given), "failure": what the layer below said, one line per layer that
// passes it on in turn; "told": what the producer reads, with the kind
// (a conflict where something else holds the name).
SORVANI_TEXT_CASES(SaveFailureTexts, "tests/base/fs/cases/save_failure", [](const TextCase& c) {
  Error failure(line_of(c, "failure"));
  const int passes = c.find("passes") ? std::stoi(line_of(c, "passes")) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    failure = save_failure(line_of(c, "root"), line_of(c, "file"), std::move(failure),
                           use_of(line_of(c, "use")));
  }
  const std::string kind = failure.kind == ErrorKind::internal   ? "internal"
                           : failure.kind == ErrorKind::conflict ? "conflict"
                                                                 : "as given";
  return Outputs{{"told", failure.message + "\n" + kind + "\n"}};
});

}  // namespace
}  // namespace sorvani::fs
